import type { BuyLabelResult, PackageSize, ShipmentView, ShippingOption } from "../api";
import { formatMoney } from "../format";
import { centsText, toCents } from "../live/liveModel";

export type Tone = "amber" | "neutral" | "ok" | "warn";

export const TONE_CLASS: Record<Tone, string> = {
  amber: "border-amber-500/30 bg-amber-950 text-amber-400",
  neutral: "border-ink-line bg-ink-800 text-fog-100",
  ok: "border-ok-500/30 bg-ok-950 text-ok-500",
  warn: "border-warn-500/30 bg-warn-950 text-warn-500",
};

export const STATUSES = ["draft", "purchased", "printed", "reported", "cancelled"] as const;

export const STATUS_SHOWN: Record<string, { text: string; tone: Tone }> = {
  draft: { text: "Entwurf", tone: "amber" },
  purchased: { text: "Label gekauft", tone: "neutral" },
  printed: { text: "Label gedruckt", tone: "neutral" },
  reported: { text: "Tracking übermittelt", tone: "ok" },
  cancelled: { text: "Storniert", tone: "warn" },
};

export function statusCounts(shipments: ShipmentView[]): Record<string, number> {
  const counts: Record<string, number> = Object.fromEntries(STATUSES.map((s) => [s, 0]));
  for (const shipment of shipments) counts[shipment.status] = (counts[shipment.status] ?? 0) + 1;
  return counts;
}

export function postageSum(shipments: ShipmentView[]): string {
  let cents = 0;
  for (const s of shipments) if (s.status !== "cancelled" && s.cost) cents += toCents(s.cost);
  return centsText(cents);
}

export const isBought = (s: Pick<ShipmentView, "status">) => s.status === "purchased" || s.status === "printed";
export const isOpenForPurchase = (s: Pick<ShipmentView, "status">) => s.status === "draft" || s.status === "cancelled";

// Only shipments with a stored label file can be queued; the others offer "Label laden".
export function printable(shipments: ShipmentView[]): ShipmentView[] {
  return shipments.filter((s) => isBought(s) && !!s.label_path);
}

export function reportable(shipments: ShipmentView[]): ShipmentView[] {
  return shipments.filter((s) => isBought(s) && !!s.tracking_number && !s.tracking_reported);
}

export function statusPill(s: Pick<ShipmentView, "status" | "tracking_reported">): string {
  const text = STATUS_SHOWN[s.status]?.text ?? s.status;
  return s.tracking_reported && s.status !== "reported" ? `${text} · eBay ✓` : text;
}

// A number as stored, with a decimal comma.
export function commaNumber(value: number): string {
  return String(value).replace(".", ",");
}

// A weight limit from the provider in German form with at most two decimals: Sendcloud
// states limits converted from pounds (0.907184 kg), which the seller reads as "0,91".
export function weightLimit(kg: number): string {
  return kg.toLocaleString("de-DE", { maximumFractionDigits: 2, useGrouping: false });
}

// The first comma as a point; valid when finite and above 0.
export function parsePanelWeight(text: string): number | null {
  const value = Number(text.replace(",", "."));
  return text.trim() !== "" && Number.isFinite(value) && value > 0 ? value : null;
}

export function boxLabel(size: PackageSize): string {
  return (
    `${size.name} · ${commaNumber(size.length_cm)}×${commaNumber(size.width_cm)}×${commaNumber(size.height_cm)} cm` +
    ` · bis ${commaNumber(size.max_weight_kg)} kg`
  );
}

export function optionPrice(option: ShippingOption): string {
  return option.price === null || option.price === undefined || option.price === ""
    ? "eigener Vertrag"
    : formatMoney(option.price, option.currency || "EUR");
}

export function confirmText(option: ShippingOption): string {
  const priced = option.price !== null && option.price !== undefined && option.price !== "";
  return `Wirklich kaufen: ${option.name}${priced ? ` für ${formatMoney(option.price, option.currency || "EUR")}` : ""}?`;
}

export function purchaseNotice(result: BuyLabelResult): string {
  let text = `Label gekauft (${result.carrier.toUpperCase()}${result.cost ? `, ${formatMoney(result.cost)}` : ""})`;
  if (result.tracking_number) text += ` — Tracking ${result.tracking_number}`;
  return `${text} — Druckauftrag angelegt.`;
}

export function trackingSummary(sent: number, orders: number, failed: number): string {
  return (
    `Tracking für ${sent} Sendungen (${orders} Bestellungen) an eBay übermittelt` +
    (failed > 0 ? `, ${failed} fehlgeschlagen` : "") +
    "."
  );
}

export const TEST_WARNING =
  "Testsendung (Demo-/Mock-Daten): Sendcloud berechnet das Porto trotzdem echt. Für Tests nur Optionen mit „kostenlos · Test“ wählen.";
export const WEIGHT_ERROR = "Bitte ein Gewicht größer 0 eingeben (z. B. 1,25).";
export const NO_OPTIONS_ERROR = "Sendcloud hat keine Versandoption für diese Sendung — Gewicht/Maße/Adresse prüfen.";
export const SLOW_NOTE = " · Anbieter antwortet langsam, das kann bis zu einer Minute dauern.";
export const SLOW_AFTER_MS = 5000;

// "Bestellung A" / "Bestellungen A, B"
function ordersNamed(ids: string[]): string {
  return `${ids.length === 1 ? "Bestellung" : "Bestellungen"} ${ids.join(", ")}`;
}

/** What eBay says of the shipment's orders since they were packed, in words; null when nothing. */
export function orderStateNotice(
  s: Pick<ShipmentView, "status" | "cancelled_orders" | "cancel_requested_orders">,
): string | null {
  const cancelled = s.cancelled_orders ?? [];
  const requested = s.cancel_requested_orders ?? [];
  if (cancelled.length === 0 && requested.length === 0) return null;
  const parts: string[] = [];
  if (cancelled.length > 0) parts.push(`${ordersNamed(cancelled)} bei eBay storniert — nicht versenden.`);
  if (requested.length > 0) parts.push(`Stornierung angefragt: ${ordersNamed(requested)} — vor dem Versand klären.`);
  if (isBought(s)) parts.push("Das Label kann storniert werden.");
  else if (s.status === "reported") parts.push("Das Paket ist bereits gemeldet.");
  return parts.join(" ");
}
