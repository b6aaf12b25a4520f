import type { CustomerGroupView } from "../api";
import { searchTerms } from "../live/liveModel";

export type CustomerFilter = "all" | "multi" | "intl";
export type CustomerSort = "items" | "total" | "name";

export function isInternational(group: Pick<CustomerGroupView, "country_code">): boolean {
  return !!group.country_code && group.country_code !== "DE";
}

export function chipCounts(groups: CustomerGroupView[]): Record<CustomerFilter, number> {
  return {
    all: groups.length,
    multi: groups.filter((g) => g.order_count > 1).length,
    intl: groups.filter(isInternational).length,
  };
}

function matches(group: CustomerGroupView, search: string): boolean {
  if (search === "") return true;
  const { text, number } = searchTerms(search);
  return (
    group.username.toLowerCase().includes(text) ||
    (group.full_name ?? "").toLowerCase().includes(text) ||
    (number !== null && group.sequence_numbers.includes(number)) ||
    group.items.some((item) => item.title.toLowerCase().includes(text))
  );
}

const collator = new Intl.Collator("de");

function totalValue(group: CustomerGroupView): number {
  const value = Number(group.total);
  return Number.isFinite(value) ? value : 0;
}

export function shownGroups(
  groups: CustomerGroupView[],
  filter: CustomerFilter,
  sort: CustomerSort,
  search: string,
): CustomerGroupView[] {
  const kept = groups.filter(
    (g) =>
      (filter === "all" || (filter === "multi" ? g.order_count > 1 : isInternational(g))) && matches(g, search),
  );
  // Array sort is stable: ties keep the core's order.
  if (sort === "items") kept.sort((a, b) => b.item_count - a.item_count);
  else if (sort === "total") kept.sort((a, b) => totalValue(b) - totalValue(a));
  else kept.sort((a, b) => collator.compare(a.username, b.username));
  return kept;
}

export function countsLine(group: Pick<CustomerGroupView, "order_count" | "item_count">): string {
  return `${group.order_count} ${group.order_count === 1 ? "Bestellung" : "Bestellungen"} · ${group.item_count} Artikel`;
}

export function packingListNotice(result: { customers: number; pages: number }): string {
  return (
    `Packliste erstellt: ${result.customers} ${result.customers === 1 ? "Kunde" : "Kunden"}, ` +
    `${result.pages} ${result.pages === 1 ? "Seite" : "Seiten"} — im PDF-Viewer geöffnet.`
  );
}

export type DocumentKindWord = "invoice" | "delivery_note";

export function documentNotice(kind: DocumentKindWord, doc: { number: string; created: boolean }): string {
  const word = kind === "invoice" ? "Rechnung" : "Lieferschein";
  return `${word} ${doc.number} ${doc.created ? "erstellt und geöffnet." : "geöffnet (bereits vorhanden)."}`;
}

/** The buyer's orders cancelled at eBay (or with a cancellation asked for), in words; null when none. */
export function cancellationLine(group: Pick<CustomerGroupView, "cancelled_orders" | "cancel_requested_orders">): string | null {
  const parts: string[] = [];
  const cancelled = group.cancelled_orders ?? [];
  const requested = group.cancel_requested_orders ?? [];
  if (cancelled.length > 0)
    parts.push(`${cancelled.length === 1 ? "Bestellung" : "Bestellungen"} ${cancelled.join(", ")} bei eBay storniert (nicht in der Summe)`);
  if (requested.length > 0) parts.push(`Stornierung angefragt: ${requested.join(", ")}`);
  return parts.length > 0 ? parts.join(" · ") : null;
}
