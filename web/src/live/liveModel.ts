import type { OrderItemView, OrderView, QueueStats } from "../api";
import { formatSequence } from "../format";

// What the header's search text means in the live and customer views: the lower-cased
// text, and its number form (one leading "#" dropped) when that is digits only.
export function searchTerms(search: string): { text: string; number: number | null } {
  const text = search.toLowerCase();
  const numberForm = text.startsWith("#") ? text.slice(1) : text;
  return { text, number: /^\d+$/.test(numberForm) ? Number(numberForm) : null };
}

function contains(value: string | null | undefined, text: string): boolean {
  return value !== null && value !== undefined && value.toLowerCase().includes(text);
}

export function filterOrders(orders: OrderView[], search: string): OrderView[] {
  if (search === "") return orders;
  const { text, number } = searchTerms(search);
  return orders.filter(
    (order) =>
      contains(order.buyer_username, text) ||
      contains(order.buyer_name, text) ||
      contains(order.external_id, text) ||
      order.items.some((item) => contains(item.title, text) || (number !== null && item.sequence_no === number)),
  );
}

// Decimal text to whole cents; a missing or unreadable amount counts 0.
export function toCents(amount: string | null | undefined): number {
  if (amount === null || amount === undefined || amount.trim() === "") return 0;
  const value = Number(amount);
  return Number.isFinite(value) ? Math.round(value * 100) : 0;
}

export function centsText(cents: number): string {
  return (cents / 100).toFixed(2);
}

export interface LiveFigures {
  sales: number;
  revenue: string;
  customers: number;
  // Orders cancelled at eBay, which no figure counts.
  cancelled: number;
}

/** The one counting rule of every figure on a screen: orders cancelled at eBay are left out. */
export function countedOrders(orders: OrderView[]): { counted: number; cancelled: number } {
  const cancelled = orders.filter((o) => o.payment_status === "cancelled").length;
  return { counted: orders.length - cancelled, cancelled };
}

export function liveFigures(orders: OrderView[]): LiveFigures {
  let sales = 0;
  let cents = 0;
  let cancelled = 0;
  const buyers = new Set<number>();
  for (const order of orders) {
    if (order.payment_status === "cancelled") {
      cancelled += 1;
      continue;
    }
    sales += order.items.length;
    cents += toCents(order.total_amount);
    buyers.add(order.buyer_id);
  }
  return { sales, revenue: centsText(cents), customers: buyers.size, cancelled };
}

/** What a figure says about the orders it leaves out; null when none is. */
export function leftOutLine(cancelled: number): string | undefined {
  if (cancelled === 0) return undefined;
  return cancelled === 1 ? "ohne 1 stornierte Bestellung" : `ohne ${cancelled} stornierte Bestellungen`;
}

export type PrintTone = "ok" | "accent" | "warn" | "muted";

export interface PrintState {
  text: string;
  tone: PrintTone;
  button: { label: string; title: string } | null;
}

const AT_PRINTER = new Set(["sending", "printing"]);

export function printState(item: Pick<OrderItemView, "printed_at" | "print_status" | "print_detail">): PrintState {
  const detail = item.print_detail;
  const busy = item.print_status === "pending" || AT_PRINTER.has(item.print_status ?? "");
  if (item.printed_at) {
    return {
      text: "✓ gedruckt",
      tone: "ok",
      button: busy ? null : { label: "Nachdrucken", title: "Etikett nachdrucken" },
    };
  }
  if (AT_PRINTER.has(item.print_status ?? ""))
    return { text: `🖨 am Drucker — ${detail ?? "wartet auf den Drucker"}`, tone: "accent", button: null };
  if (item.print_status === "pending") {
    // A job that failed before waits for its next attempt: the seller sees why.
    if (detail) return { text: `⚠ Druckfehler, neuer Versuch folgt — ${detail}`, tone: "warn", button: null };
    return { text: "⏳ in der Queue", tone: "accent", button: null };
  }
  const button = { label: "Drucken", title: "Etikett drucken" };
  if (item.print_status === "failed")
    return { text: detail ? `⚠ Druckfehler — ${detail}` : "⚠ Druckfehler", tone: "warn", button };
  return { text: "kein Etikett", tone: "muted", button };
}

// The accent banner above the list, or none while nothing waits for a label.
export function unprintedBanner(queue: Pick<QueueStats, "failed" | "unprinted_items"> | null): string | null {
  const unprinted = queue?.unprinted_items ?? 0;
  const failed = queue?.failed ?? 0;
  if (unprinted <= 0 && failed <= 0) return null;
  let text = `${unprinted} ${unprinted === 1 ? "Position" : "Positionen"} ohne Etikett`;
  if (failed > 0) text += ` · ${failed} Druckaufträge fehlgeschlagen`;
  return text;
}

export const ORDER_STATUS: Record<string, { text: string; tone: "accent" | "neutral" | "ok" }> = {
  new: { text: "Neu", tone: "accent" },
  printed: { text: "Etikett gedruckt", tone: "neutral" },
  packed: { text: "Gepackt", tone: "neutral" },
  shipped: { text: "Versendet", tone: "ok" },
};

export function riseDelay(position: number): number {
  return Math.min(position * 35, 400);
}

// At most this many sales are read out one by one; more say how many came.
const NEWS_ONE_BY_ONE = 3;

function sale(item: OrderItemView, order: OrderView): string {
  return `${formatSequence(item.sequence_no)} — ${item.title}, ${order.buyer_username}.`;
}

/**
 * What a screen reader says about the sales that one reload brought: each new item with
 * its number, title and buyer, or for many the count and the newest. Null when none came.
 */
export function saleNews(before: readonly OrderView[], after: readonly OrderView[]): string | null {
  const known = new Set(before.flatMap((order) => order.items.map((item) => item.id)));
  const fresh = after.flatMap((order) => order.items.filter((item) => !known.has(item.id)).map((item) => ({ item, order })));
  if (fresh.length === 0) return null;
  fresh.sort((a, b) => (a.item.sequence_no ?? 0) - (b.item.sequence_no ?? 0));
  if (fresh.length <= NEWS_ONE_BY_ONE) return fresh.map(({ item, order }) => `Neuer Verkauf ${sale(item, order)}`).join(" ");
  const newest = fresh[fresh.length - 1];
  return `${fresh.length} neue Verkäufe, zuletzt ${sale(newest.item, newest.order)}`;
}
