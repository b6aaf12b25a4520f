import type { ReactNode } from "react";

// A filter pill: a toggle button whose pressed state is the active filter.
export function Pill({ active, onClick, children }: { active: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" aria-pressed={active} className={active ? "pill pill-active" : "pill pill-idle"} onClick={onClick}>
      {children}
    </button>
  );
}
