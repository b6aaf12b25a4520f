import type { CustomerGroupView, FinishResult, OrderItemView, ScanResult } from "../api";
import type { Tone } from "./tones";

export type ItemState = "open" | "deferred" | "packed";

export function itemState(item: Pick<OrderItemView, "packed_at" | "deferred_at">): ItemState {
  if (item.packed_at) return "packed";
  return item.deferred_at ? "deferred" : "open";
}

const bySequence = (a: OrderItemView, b: OrderItemView) => (a.sequence_no ?? 0) - (b.sequence_no ?? 0);

export interface BuyerRows {
  open: OrderItemView[];
  deferred: OrderItemView[];
  packed: OrderItemView[];
  total: number;
  canFinish: boolean;
}

export function buyerRows(group: CustomerGroupView): BuyerRows {
  const rows: BuyerRows = { open: [], deferred: [], packed: [], total: group.items.length, canFinish: false };
  for (const item of group.items) rows[itemState(item)].push(item);
  rows.open.sort(bySequence);
  rows.deferred.sort(bySequence);
  rows.packed.sort(bySequence);
  rows.canFinish = rows.open.length === 0 && rows.packed.some((item) => item.shipment_id === null);
  return rows;
}

function unpacked(group: CustomerGroupView): number {
  return group.items.filter((item) => !item.packed_at).length;
}

// Most unpacked rows first, then the larger buyer; the core's order breaks the rest.
export function buyerOrder(groups: CustomerGroupView[]): CustomerGroupView[] {
  return groups
    .map((group) => ({ group, left: unpacked(group) }))
    .sort((a, b) => b.left - a.left || b.group.item_count - a.group.item_count)
    .map(({ group }) => group);
}

// "✓" when nothing is left to pack, else packed rows / all rows.
export function sideCount(group: CustomerGroupView): string {
  const packed = group.items.filter((item) => item.packed_at).length;
  return packed === group.items.length ? "✓" : `${packed}/${group.items.length}`;
}

export type Flash = "ok" | "warn" | "error";

export const FLASH_MS: Record<Flash, number> = { ok: 700, warn: 1400, error: 1400 };

export function verdict(status: ScanResult["status"]): Flash & Tone {
  if (status === "ok") return "ok";
  if (status === "already_packed" || status === "wrong_session") return "warn";
  return "error";
}

// The weight field's text as sent: first "," as ".", a finite number, else none.
export function parseWeight(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === "") return null;
  const value = Number(trimmed.replace(",", "."));
  return Number.isFinite(value) ? value : null;
}

export function finishMessage(result: FinishResult, weightText: string): string {
  const weight = parseWeight(weightText);
  let text = `Sendung #${result.shipment_id} angelegt: ${result.items} ${result.items === 1 ? "Position" : "Positionen"}`;
  if (weight !== null && weight !== 0) text += `, ${weightText.trim()} kg`;
  text += ". Label kaufen unter Versand (Strg+4).";
  if (result.delivery_note) {
    text += ` Lieferschein ${result.delivery_note} ${result.delivery_note_queued ? "wird gedruckt." : "erzeugt."}`;
  }
  if (result.delivery_note_error) text += ` ⚠ Lieferschein: ${result.delivery_note_error}`;
  return text;
}

// Whether no element has the keyboard focus (the page itself holds it): only then the
// scan field takes it by itself; an element that has it keeps it.
export function focusIsNowhere(active: Element | null): boolean {
  return !active || active === document.body || active === document.documentElement;
}

// A select outside dialogs is no field the packer types into. Once it is closed, after a
// choice or with the same one chosen again (which fires no change), a scanned code's keys
// go to the scan field instead of jumping through the select's options. Space and the
// arrows still work the select.
export function keyBelongsToScan(
  event: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "metaKey">,
  active: Element | null,
): boolean {
  if (!(active instanceof HTMLSelectElement) || active.closest("[role=dialog]")) return false;
  if (event.ctrlKey || event.altKey || event.metaKey) return false;
  return event.key === "Enter" || (event.key.length === 1 && event.key !== " ");
}

/** A sequence number typed as at the scan field: "#" and digits. No weight looks like it. */
export function isScanCode(text: string): boolean {
  return /^#\d+$/.test(text.trim());
}

export const PHONE_SESSION_EXPIRED = "Handy-Sitzung abgelaufen — für weitere Scans eine neue Sitzung starten.";
/** The longest wait a browser timer keeps (about 24.8 days). */
export const MAX_TIMER_MS = 2_147_483_647;

export function validityMs(hours: number): number {
  return Math.max(0, hours) * 3_600_000;
}

/** A session's validity in German form: "12 h", "1,5 h", "30 min", "unter 1 min". */
export function validityText(hours: number): string {
  if (hours >= 1) return `${(Math.round(hours * 10) / 10).toLocaleString("de-DE")} h`;
  const minutes = Math.round(hours * 60);
  return minutes >= 1 ? `${minutes} min` : "unter 1 min";
}
