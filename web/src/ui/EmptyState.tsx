import type { ReactNode } from "react";

// What a view shows instead of an empty list.
export function EmptyState({ title, hint, children }: { title: string; hint?: string; children?: ReactNode }) {
  return (
    <div className="rise-in flex min-h-64 flex-1 flex-col items-center justify-center gap-3 text-center">
      <h2 className="font-display text-3xl font-semibold tracking-wide text-fog-500 uppercase">{title}</h2>
      {hint && <p className="max-w-md text-sm text-fog-500">{hint}</p>}
      {children}
    </div>
  );
}
