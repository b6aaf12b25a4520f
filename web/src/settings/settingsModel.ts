// Pure helpers of the settings dialog: choices, status texts and number reading.
import type { SendcloudStatus, SyncSettings } from "../api";
import { formatDateTime } from "../format";

export type CategoryId = "ebay" | "drucker" | "versand" | "belege" | "system" | "entwickler";

export const CATEGORIES: { id: CategoryId; label: string; hint: string; icon: string }[] = [
  { id: "ebay", label: "eBay", hint: "Konto, Abgleich, Push", icon: "◉" },
  { id: "drucker", label: "Etikettendrucker", hint: "Drucker, Etikettengröße, Automatik", icon: "▤" },
  { id: "versand", label: "Versand", hint: "Sendcloud, Absender, Kartons", icon: "➔" },
  { id: "belege", label: "Belege", hint: "Rechnung, Lieferschein, Steuer", icon: "▥" },
  { id: "system", label: "Updates & Support", hint: "Versionen, Diagnose, Protokoll", icon: "↻" },
  { id: "entwickler", label: "Entwickler", hint: "Mock-Server, Testdaten", icon: "⌘" },
];

export interface Choice {
  value: string;
  label: string;
}

// A stored printer that is no longer listed stays as its own entry, so the select keeps
// showing it and the next save does not silently write another printer.
export function printerChoices(names: string[], stored: string, emptyLabel: string): Choice[] {
  const choices = [{ value: "", label: emptyLabel }, ...names.map((name) => ({ value: name, label: name }))];
  if (stored !== "" && !names.includes(stored)) choices.push({ value: stored, label: `${stored} (nicht gefunden)` });
  return choices;
}

/**
 * Reads a decimal the seller typed, the first comma taken as the decimal point.
 * Empty counts as 0; anything else that is not a plain number gives null.
 */
export function readDecimal(text: string): number | null {
  const trimmed = text.trim().replace(",", ".");
  if (trimmed === "") return 0;
  if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(trimmed)) return null;
  return Number(trimmed);
}

/** An interval as the core takes it: empty or not a number becomes 0 (the core checks the range). */
export function readInterval(text: string): number {
  const value = Number(text.trim());
  return text.trim() === "" || !Number.isFinite(value) ? 0 : value;
}

export function decimalText(value: number): string {
  return String(value).replace(".", ",");
}

export function sendcloudStatusText(status: SendcloudStatus | null): string {
  if (!status) return "…";
  if (!status.public_key || !status.secret_stored) return "Zugang unvollständig.";
  if (status.validated_at) return `Verbindung geprüft (${formatDateTime(status.validated_at)}).`;
  return "Zugang gespeichert, noch nicht geprüft.";
}

export function pushStateText(sync: SyncSettings): { text: string; tone: "ok" | "warn" | "" } {
  switch (sync.push_state) {
    case "connected":
      return { text: "verbunden", tone: "ok" };
    case "connecting":
      return { text: "verbindet …", tone: "" };
    case "error":
      return { text: `Fehler — ${sync.push_last_error ?? ""}`, tone: "warn" };
    case "stalled":
      return { text: sync.push_last_error ?? "keine Daten vom Relay", tone: "warn" };
    default:
      return { text: "aus", tone: "" };
  }
}

export function relayStatusText(sync: SyncSettings): string {
  const registered = sync.tenant_registered
    ? "Diese Installation ist am Parvello-Server registriert."
    : "Registrierung am Parvello-Server läuft beim nächsten Start automatisch.";
  const bound = sync.relay_bound_ebay
    ? `Benachrichtigungen für das eBay-Konto ${sync.relay_bound_ebay} kommen nur auf diesem Gerät an.`
    : sync.relay_bind_error
      ? `eBay-Konto noch nicht zugeordnet (${sync.relay_bind_error}) — eBay einmal trennen und neu verbinden.`
      : "Das eBay-Konto wird nach dem Verbinden automatisch zugeordnet.";
  return `${registered} ${bound}`;
}

/** "Version 1.2.0 verfügbar (2026-05-01)": the date cut to its day, left out when there is none. */
export function updateOfferText(update: { version: string; date: string | null }): string {
  return `Version ${update.version} verfügbar${update.date ? ` (${update.date.slice(0, 10)})` : ""}`;
}

export function diagnosticsNotice(result: { bytes: number; files: string[] }): string {
  return `Diagnose-Paket erstellt (${Math.round(result.bytes / 1024)} KB, ${result.files.join(", ")}) — wird im Dateimanager gezeigt.`;
}

/** The host of an address, or the text itself when it does not read as one. */
export function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}
