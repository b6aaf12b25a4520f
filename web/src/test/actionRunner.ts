import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import type { ViewProps } from "../shell/slots";
import { installFakeBridge, removeShell, type FakeBridge } from "./fakeBridge";

// Stands in for the shell around a view: its action runner (notice or error, then the full
// reload), its banners and its reload, all written to one log in the order they happen.
export function fakeShell(overrides: Partial<ViewProps> = {}) {
  const log: string[] = [];
  const dataChanged = vi.fn(() => void log.push("reload"));
  const runAction = vi.fn(async (action: () => Promise<string | null | undefined | void>) => {
    try {
      const text = await action();
      if (text) log.push(`notice: ${text}`);
    } catch (failure) {
      log.push(`error: ${String(failure)}`);
    }
    log.push("reload");
  });
  const props: ViewProps = {
    orders: [],
    customerGroups: [],
    shipments: [],
    analytics: null,
    queue: null,
    sessions: [],
    selection: null,
    sessionFilter: null,
    search: "",
    fullScreen: false,
    toggleFullScreen: vi.fn(),
    dataChanged,
    runAction,
    notice: (text) => void log.push(`notice: ${text}`),
    error: (value) => void log.push(`error: ${String(value)}`),
    ...overrides,
  };
  return { props, log, dataChanged, runAction };
}

// The world of a view's component test: a fresh fake bridge and fake shell for every test,
// both gone after it.
export function viewWorld() {
  const world = {} as { bridge: FakeBridge; shell: ReturnType<typeof fakeShell> };
  beforeEach(() => {
    world.bridge = installFakeBridge();
    world.shell = fakeShell();
  });
  afterEach(() => {
    cleanup();
    removeShell();
  });
  return world;
}
