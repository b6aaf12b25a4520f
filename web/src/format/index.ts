// The display functions every view uses for amounts, times and sequence numbers. They
// always format in German ('de-DE'), whatever locale the window runs in.
const DASH = "–";

const euro = new Intl.NumberFormat("de-DE", { style: "currency", currency: "EUR" });
const clock = new Intl.DateTimeFormat("de-DE", { hour: "2-digit", minute: "2-digit" });
const dateAndClock = new Intl.DateTimeFormat("de-DE", {
  day: "2-digit",
  month: "2-digit",
  year: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
});

function readNumber(value: string | number): number | null {
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (value.trim() === "") return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

/** "1.234,50 €" for EUR, "12.50 USD" for other codes; "–" for nothing; unreadable text unchanged. */
export function formatMoney(value: string | number | null | undefined, currency: string | null = "EUR"): string {
  if (value === null || value === undefined || value === "") return DASH;
  const n = readNumber(value);
  if (n === null) return String(value);
  const code = currency || "EUR";
  if (code === "EUR") return euro.format(n);
  return `${n.toFixed(2)} ${code}`;
}

/** A time stamp of the core as an instant; the database form without a zone is UTC. */
export function parseDbTime(text: string): Date {
  let t = text.trim();
  if (!t.includes("T")) t = t.replace(" ", "T");
  const hasZone = /[zZ]/.test(t) || /[+-]\d{2}:?\d{2}$/.test(t);
  if (!hasZone) t += "Z";
  return new Date(t);
}

function formatWith(format: Intl.DateTimeFormat, text: string | null | undefined): string {
  if (!text) return DASH;
  const at = parseDbTime(text);
  return Number.isNaN(at.getTime()) ? DASH : format.format(at);
}

/** Local "14:07". */
export function formatTime(text: string | null | undefined): string {
  return formatWith(clock, text);
}

/** Local "05.03.25, 14:07". */
export function formatDateTime(text: string | null | undefined): string {
  return formatWith(dateAndClock, text);
}

/** "#007", "#1234"; "#–––" without a number. */
export function formatSequence(no: number | null | undefined): string {
  if (no === null || no === undefined || !Number.isFinite(no)) return "#–––";
  return `#${String(no).padStart(3, "0")}`;
}

/** A cancellation at eBay (done or asked for) in words; null otherwise. */
export function orderStateText(order: { payment_status: string; cancel_requested?: boolean }): string | null {
  if (order.payment_status === "cancelled") return "Bei eBay storniert";
  if (order.cancel_requested) return "Stornierung angefragt";
  return null;
}
