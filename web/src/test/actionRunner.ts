import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { TonePlayer } from "../packing/tones";
import type { ViewProps } from "../shell/slots";
import { installFakeBridge, removeShell, type FakeBridge } from "./fakeBridge";

// Stands in for the shell around a view: its action runner (notice or error, then the full
// reload), its banners and its reload, all written to one log in the order they happen.
export function fakeShell(overrides: Partial<ViewProps> = {}) {
  const log: string[] = [];
  // What the error banner shows now: an action or a notice clears it, an error sets it.
  const banner = { text: null as string | null };
  const showError = (value: unknown) => {
    banner.text = String(value);
    log.push(`error: ${banner.text}`);
  };
  const dataChanged = vi.fn(() => void log.push("reload"));
  const runAction = vi.fn(async (action: () => Promise<string | null | undefined | void>) => {
    banner.text = null;
    try {
      const text = await action();
      if (text) log.push(`notice: ${text}`);
    } catch (failure) {
      showError(failure);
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
    notice: (text) => {
      banner.text = null;
      log.push(`notice: ${text}`);
    },
    error: showError,
    clearError: () => void (banner.text = null),
    tones: new TonePlayer(),
    takeScans: () => () => {},
    saleNews: "",
    ...overrides,
  };
  return { props, log, dataChanged, runAction, banner: () => banner.text };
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
