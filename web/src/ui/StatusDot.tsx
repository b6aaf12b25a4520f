export type DotState = "ok" | "error" | "idle";

const STATE_CLASS: Record<DotState, string> = {
  ok: "status-dot status-dot-ok",
  error: "status-dot status-dot-error",
  idle: "status-dot status-dot-idle",
};

export function StatusDot({ state }: { state: DotState }) {
  return <span aria-hidden="true" className={STATE_CLASS[state]} />;
}
