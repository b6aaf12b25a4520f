// The page's single command client: one operation per command, built from its descriptor.
// Views, dialogs and the wizard call the core only through `api`.
import { invoke, listen } from "../bridge";
import { argumentsOf, type Descriptor, type Operation } from "./descriptor";
import { operations, type Operations } from "./operations";
import type { UpdateInfo } from "./records";

export type Api = { [Name in keyof Operations]: Operation<Operations[Name]> };

function operation(descriptor: Descriptor) {
  return (...params: unknown[]) => invoke(descriptor.command, argumentsOf(descriptor, params));
}

const built = Object.fromEntries(
  Object.entries(operations).map(([name, descriptor]) => [name, operation(descriptor as Descriptor)]),
) as unknown as Api;

export type LogLevel = "error" | "warn" | "info";

export const api: Omit<Api, "logFrontend"> & { logFrontend: (level: LogLevel, message: string) => Promise<void> } = {
  ...built,
  // Logging must never turn into an error of its own.
  logFrontend: (level: LogLevel, message: string) =>
    built.logFrontend(level, message).then(
      () => undefined,
      () => undefined,
    ),
};

// ── the shell's built-ins: version, self-updater, restart ──

export const UPDATE_CHECK_TIMEOUT_MS = 15_000;

export function getVersion(): Promise<string> {
  return invoke<string>("app.version");
}

export interface UpdateCheck {
  current: string;
  update: UpdateInfo | null;
}

export async function checkForUpdate(): Promise<UpdateCheck> {
  try {
    const current = await getVersion();
    const update = await invoke<UpdateInfo | null>("updater.check", { timeoutMs: UPDATE_CHECK_TIMEOUT_MS });
    return { current, update };
  } catch (error) {
    const text = String(error);
    await api.logFrontend("warn", `Update-Prüfung fehlgeschlagen: ${text}`);
    throw text;
  }
}

/** Progress in percent, or null while no total is known. */
export type ProgressCallback = (percent: number | null) => void;

interface ProgressEvent {
  event?: string;
  data?: { content_length?: number | null; chunk_length?: number | null };
  content_length?: number | null;
  chunk_length?: number | null;
}

// Turns the updater's "Started"/"Progress"/"Finished" events into percentages.
export function progressTracker(report: ProgressCallback) {
  let total = 0;
  let received = 0;
  return (payload: ProgressEvent) => {
    const field = (name: "content_length" | "chunk_length") => payload.data?.[name] ?? payload[name] ?? 0;
    switch (payload.event) {
      case "Started":
        total = Number(field("content_length")) || 0;
        received = 0;
        report(total > 0 ? 0 : null);
        break;
      case "Progress":
        received += Number(field("chunk_length")) || 0;
        report(total > 0 ? Math.min(100, Math.round((received / total) * 100)) : null);
        break;
      case "Finished":
        report(100);
        break;
    }
  };
}

/** What the restart still waits for, in German. */
export type RestartWaitingCallback = (text: string) => void;

export async function installUpdate(
  update: UpdateInfo,
  onProgress: ProgressCallback,
  onWaiting: RestartWaitingCallback = () => undefined,
): Promise<void> {
  const track = progressTracker(onProgress);
  const stop = await listen<ProgressEvent>("updater-progress", ({ payload }) => track(payload ?? {}));
  try {
    await invoke("updater.download_and_install", { version: update.version });
  } finally {
    stop();
  }
  await api.logFrontend("info", `Update ${update.version} installiert — Neustart`);
  // The shell restarts once label purchases and print sends in flight have ended and
  // says meanwhile what still runs; the call answers only when the restart fails.
  const stopWaiting = await listen<{ text?: string }>("restart-waiting", ({ payload }) => onWaiting(payload?.text ?? ""));
  try {
    await invoke("process.restart");
  } finally {
    stopWaiting();
  }
}

/** The waiting restart goes ahead without waiting any longer. */
export async function restartNow(): Promise<void> {
  await invoke("process.restart", { now: true });
}
