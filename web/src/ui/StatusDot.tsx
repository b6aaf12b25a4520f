export type DotState = "ok" | "error" | "idle";

const STATE_CLASS: Record<DotState, string> = {
  ok: "status-dot status-dot-ok",
  error: "status-dot status-dot-error",
  idle: "status-dot status-dot-idle",
};

// A still dot never pulses: one shown each time a view opens would beat on every switch.
export function StatusDot({ state, still = false }: { state: DotState; still?: boolean }) {
  return <span aria-hidden="true" className={still ? `${STATE_CLASS[state]} status-dot-still` : STATE_CLASS[state]} />;
}
