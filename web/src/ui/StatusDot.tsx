export type DotState = "ok" | "error" | "idle";

export function StatusDot({ state }: { state: DotState }) {
  return <span aria-hidden="true" className={`status-dot status-dot-${state}`} />;
}
