import type { SessionView } from "../api";

/** A session id, every session ("all"), or nothing chosen yet. */
export type Selection = number | "all" | null;

/**
 * Chooses the selection for a freshly read session list (newest first). `newestBefore` is
 * the newest session of the list the current selection was chosen or kept from.
 * "all" stays; a selection that was the newest follows the newest, so the next stream
 * shows up by itself while the window stays open; any other listed id stays (the seller
 * picked an older session); otherwise the newest session, or none.
 */
export function chooseSelection(
  current: Selection,
  sessions: readonly SessionView[],
  newestBefore: number | null = null,
): Selection {
  if (current === "all") return "all";
  const newest = sessions[0]?.id ?? null;
  if (current !== null && sessions.some((s) => s.id === current)) {
    return current === newestBefore ? newest : current;
  }
  return newest;
}

/** What goes out as "sessionId": null means all sessions. */
export function sessionFilter(selection: Selection): number | null {
  return selection === "all" ? null : selection;
}
