import { useState, type ReactNode } from "react";
import { copyText } from "./clipboard";

type Tone = "success" | "error" | "notice";

// Whole class names, so the style build finds them in the source.
const TONE_CLASS: Record<Tone, string> = {
  success: "banner banner-success",
  error: "banner banner-error",
  notice: "banner banner-notice",
};

const URL_IN_TEXT = /https?:\/\/[^\s"“”„<>]+/;

/** The first web address in a message, without a closing full stop or bracket. */
export function urlIn(text: string): string | null {
  const found = URL_IN_TEXT.exec(text)?.[0];
  return found ? found.replace(/[.,;:!?)\]]+$/, "") : null;
}

function CopyUrl({ url }: { url: string }) {
  const [copied, setCopied] = useState<boolean | null>(null);
  return (
    <button
      type="button"
      title={url}
      className="banner-close shrink-0 rounded-md border border-current/30 px-2 py-0.5 text-xs"
      onClick={() => copyText(url).then(() => setCopied(true), () => setCopied(false))}
    >
      {copied === true ? "Adresse kopiert ✓" : copied === false ? "Kopieren nicht möglich" : "Adresse kopieren"}
    </button>
  );
}

// A one-text message in the colours of its tone; errors are announced as alerts. Long
// words and addresses wrap inside it; an address in a text message can be copied.
export function Banner({ tone, children, onClose }: { tone: Tone; children: ReactNode; onClose?: () => void }) {
  const url = typeof children === "string" ? urlIn(children) : null;
  return (
    <div role={tone === "error" ? "alert" : "status"} className={TONE_CLASS[tone]}>
      <span className="min-w-0 flex-1">{children}</span>
      {url && <CopyUrl url={url} />}
      {onClose && (
        <button type="button" aria-label="Meldung schließen" className="banner-close" onClick={onClose}>
          ✕
        </button>
      )}
    </div>
  );
}
