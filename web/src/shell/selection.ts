import type { SessionView } from "../api";

/** A session id, every session ("all"), or nothing chosen yet. */
export type Selection = number | "all" | null;

// "all" stays; a listed id stays; otherwise the newest session (the first), or none.
export function chooseSelection(current: Selection, sessions: readonly SessionView[]): Selection {
  if (current === "all") return "all";
  if (current !== null && sessions.some((s) => s.id === current)) return current;
  return sessions[0]?.id ?? null;
}

/** What goes out as "sessionId": null means all sessions. */
export function sessionFilter(selection: Selection): number | null {
  return selection === "all" ? null : selection;
}
