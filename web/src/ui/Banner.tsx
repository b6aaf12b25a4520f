import type { ReactNode } from "react";

type Tone = "success" | "error" | "notice";

// A one-text message in the colours of its tone; errors are announced as alerts.
export function Banner({ tone, children, onClose }: { tone: Tone; children: ReactNode; onClose?: () => void }) {
  return (
    <div role={tone === "error" ? "alert" : "status"} className={`banner banner-${tone}`}>
      <span className="flex-1">{children}</span>
      {onClose && (
        <button type="button" aria-label="Meldung schließen" className="banner-close" onClick={onClose}>
          ✕
        </button>
      )}
    </div>
  );
}
