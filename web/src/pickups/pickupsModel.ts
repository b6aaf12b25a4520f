import type { PickupPlan, PickupView } from "../api";
import type { Tone } from "../shipping/shippingModel";

const CARRIERS: Record<string, string> = {
  dhl_de: "DHL",
  dhl: "DHL",
  dhl_express: "DHL Express",
  dpd: "DPD",
  hermes_de: "Hermes",
  ups: "UPS",
  deutsche_post: "Deutsche Post",
  sendcloud: "Sendcloud (Brief)",
};

export function carrierName(code: string): string {
  return CARRIERS[code] ?? code.toUpperCase();
}

export const PICKUP_STATUS: Record<string, { text: string; tone: Tone | "muted" }> = {
  requested: { text: "angemeldet · Bestätigung offen", tone: "amber" },
  confirmed: { text: "bestätigt", tone: "ok" },
  failed: { text: "vom Carrier abgelehnt", tone: "warn" },
  cancelled: { text: "verworfen", tone: "muted" },
};

export function pickupStatusText(status: string): string {
  return PICKUP_STATUS[status]?.text ?? status;
}

export function weightText(kg: number): string {
  return `${kg.toFixed(1).replace(".", ",")} kg`;
}

export const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function supportedGroups(plan: PickupPlan | null) {
  return plan?.groups.filter((g) => g.supported) ?? [];
}

export function parcelTotal(plan: PickupPlan | null): number {
  return supportedGroups(plan).reduce((sum, g) => sum + g.parcel_count, 0);
}

export function summaryText(plan: PickupPlan | null): string {
  if (!plan) return "…";
  const total = parcelTotal(plan);
  const carriers = supportedGroups(plan).length;
  if (total > 0) {
    return (
      `${total} ${plural(total, "Paket", "Pakete")} bei ${carriers} ` +
      `${plural(carriers, "Carrier", "Carriern")} warten auf Abholung`
    );
  }
  if (plan.groups.some((g) => !g.supported)) return "nur Briefe offen — keine Abholung nötig";
  return "keine offenen Pakete";
}

export function openPickups(pickups: PickupView[]): PickupView[] {
  return pickups.filter((p) => p.status === "requested" || p.status === "confirmed");
}
