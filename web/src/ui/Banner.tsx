import type { ReactNode } from "react";

type Tone = "success" | "error" | "notice";

// Whole class names, so the style build finds them in the source.
const TONE_CLASS: Record<Tone, string> = {
  success: "banner banner-success",
  error: "banner banner-error",
  notice: "banner banner-notice",
};

// A one-text message in the colours of its tone; errors are announced as alerts.
export function Banner({ tone, children, onClose }: { tone: Tone; children: ReactNode; onClose?: () => void }) {
  return (
    <div role={tone === "error" ? "alert" : "status"} className={TONE_CLASS[tone]}>
      <span className="flex-1">{children}</span>
      {onClose && (
        <button type="button" aria-label="Meldung schließen" className="banner-close" onClick={onClose}>
          ✕
        </button>
      )}
    </div>
  );
}
