import { pushStateWord } from "../shell/channels";

const ratioFormat = new Intl.NumberFormat("de-DE", { maximumFractionDigits: 1 });

// At most one decimal, German separators: "2,5", "33,3", "1.234,5", "3".
export function formatRatio(value: number): string {
  return ratioFormat.format(value);
}

// "–" without a value; "4,2 s" below a minute; "1 min 30 s" from a minute on.
export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return "–";
  if (seconds < 60) return `${seconds.toFixed(1).replace(".", ",")} s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)} min ${whole % 60} s`;
}

export type RatingTone = "ok" | "accent" | "warn" | "neutral";

export function ratingTone(rating: string | null | undefined): RatingTone {
  const text = rating ?? "";
  if (text.startsWith("GRÜN")) return "ok";
  if (text.startsWith("GELB")) return "accent";
  if (text.startsWith("ORANGE") || text.startsWith("ROT")) return "warn";
  return "neutral";
}

export const RATING_CLASS: Record<RatingTone, string> = {
  ok: "text-ok-500",
  accent: "text-amber-400",
  warn: "text-warn-500",
  neutral: "text-fog-100",
};

export function statsLine(
  stats: { count: number; p90_s: number | null; max_s: number | null },
  hint: string,
): string {
  return (
    `${stats.count} Messung${stats.count === 1 ? "" : "en"} · P90 ${formatDuration(stats.p90_s)}` +
    ` · max ${formatDuration(stats.max_s)} · ${hint}`
  );
}

const TRIGGER_WORDS: Record<string, string> = {
  push: "Push",
  poll: "Polling",
  batch: "Batch",
  manual: "Manuell",
};
export function triggerText(triggerMode: string, pushState: string): string {
  let text = `· Auslöser ${TRIGGER_WORDS[triggerMode] ?? triggerMode}`;
  if (triggerMode === "push") text += ` (${pushStateWord(pushState)})`;
  return text;
}
