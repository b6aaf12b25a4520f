import { vi } from "vitest";

// Stands in for the window shell's message handler; the spy records what the page posted.
export function installShell(postMessage: (message: unknown) => Promise<unknown>) {
  const spy = vi.fn(postMessage);
  window.webkit = { messageHandlers: { parvello: { postMessage: spy } } };
  return spy;
}

export function removeShell() {
  delete window.webkit;
}
