import type { DocumentView } from "../api";
import { centsText, toCents } from "../live/liveModel";

export type KindFilter = "all" | "invoice" | "delivery_note" | "credit_note";

export const LIST_LIMIT = 500;

export const KIND_LABEL: Record<string, string> = {
  invoice: "Rechnung",
  delivery_note: "Lieferschein",
  credit_note: "Gutschrift",
};

export function filterDocuments(
  documents: DocumentView[],
  kind: KindFilter,
  onlySession: boolean,
  sessionId: number | null,
  search: string,
): DocumentView[] {
  const text = search.trim().toLowerCase();
  return documents.filter((doc) => {
    if (kind !== "all" && doc.kind !== kind) return false;
    if (onlySession && sessionId !== null && doc.session_id !== sessionId) return false;
    if (text === "") return true;
    const fields = [doc.number, doc.buyer_username ?? "", doc.buyer_name ?? "", ...doc.order_ids];
    if (doc.shipment_id !== null) fields.push(`#${doc.shipment_id}`);
    return fields.some((field) => field.toLowerCase().includes(text));
  });
}

export function countsText(documents: DocumentView[]): string {
  const count = (kind: string) => documents.filter((doc) => doc.kind === kind).length;
  const invoices = count("invoice");
  const notes = count("delivery_note");
  const credits = count("credit_note");
  return (
    `${invoices} Rechnung${invoices === 1 ? "" : "en"} · ` +
    `${notes} Lieferschein${notes === 1 ? "" : "e"} · ` +
    `${credits} Gutschrift${credits === 1 ? "" : "en"}`
  );
}

// Invoices and credit notes in whole cents; credit notes are negative, so a cancelled
// invoice and its credit note add nothing.
export function invoiceSum(documents: DocumentView[]): string {
  let cents = 0;
  for (const doc of documents) if (doc.kind !== "delivery_note") cents += toCents(doc.total);
  return centsText(cents);
}

export function displayDate(issuedOn: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})/.exec(issuedOn);
  return match ? `${match[3]}.${match[2]}.${match[1]}` : issuedOn;
}
