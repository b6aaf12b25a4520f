import type { CustomerGroupView, OrderItemView, OrderView, SessionView } from "../api";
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

/** Which session each item belongs to, and the sessions' titles: the view's orders and session list. */
export interface ItemSessions {
  sessionOf: ReadonlyMap<number, number>;
  sessions: readonly SessionView[];
}

export function itemSessions(orders: readonly Pick<OrderView, "session_id" | "items">[], sessions: readonly SessionView[]): ItemSessions {
  const sessionOf = new Map<number, number>();
  for (const order of orders) {
    if (order.session_id === null) continue;
    for (const item of order.items) sessionOf.set(item.id, order.session_id);
  }
  return { sessionOf, sessions };
}

const titleOf = (lookup: ItemSessions, id: number | null | undefined) =>
  id === null || id === undefined ? null : (lookup.sessions.find((s) => s.id === id)?.title ?? null);

export function itemSessionTitle(lookup: ItemSessions, itemId: number): string | null {
  return titleOf(lookup, lookup.sessionOf.get(itemId));
}

export interface SessionNumbers {
  sessionId: number | null;
  /** null for an item whose session is not known: its numbers stand untitled. */
  title: string | null;
  numbers: number[];
}

/**
 * A buyer's sequence numbers by session, so that #001 of one session is not taken for #001
 * of another: sessions in the session list's order (newest first), unknown ones last,
 * numbers ascending within each.
 */
export function numbersBySession(items: readonly Pick<OrderItemView, "id" | "sequence_no">[], lookup: ItemSessions): SessionNumbers[] {
  const runs = new Map<number | null, number[]>();
  for (const item of items) {
    if (item.sequence_no === null) continue;
    const id = lookup.sessionOf.get(item.id) ?? null;
    const numbers = runs.get(id);
    if (numbers) numbers.push(item.sequence_no);
    else runs.set(id, [item.sequence_no]);
  }
  const rank = (id: number | null) => {
    const index = id === null ? -1 : lookup.sessions.findIndex((s) => s.id === id);
    return index === -1 ? lookup.sessions.length + (id === null ? 1 : 0) : index;
  };
  return [...runs]
    .sort(([a], [b]) => rank(a) - rank(b))
    .map(([sessionId, numbers]) => ({
      sessionId,
      title: titleOf(lookup, sessionId),
      numbers: numbers.sort((x, y) => x - y),
    }));
}
