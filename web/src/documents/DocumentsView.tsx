import { useCallback, useEffect, useState } from "react";
import { useDebounced } from "../ui/useDebounced";
import type { DocumentView } from "../api";
import { api } from "../api";
import { formatMoney } from "../format";
import type { ViewProps } from "../shell/slots";
import { Button, EmptyState, Pill, WrappedName } from "../ui";
import {
  KIND_LABEL,
  LIST_LIMIT,
  countsText,
  displayDate,
  filterDocuments,
  invoiceSum,
  type KindFilter,
} from "./documentsModel";

const SMALL = "px-2 py-0.5 text-xs";
// Cells shown only where the view is wide enough; NARROW_ONLY texts stand in for them.
const WIDE_ONLY = "@max-[60rem]:hidden";
const NARROW_ONLY = "hidden @max-[60rem]:block";

export type DocumentsViewProps = Pick<ViewProps, "sessionFilter" | "notice" | "error">;


const KIND_BADGE: Record<string, string> = {
  invoice: "border-amber-500/30 bg-amber-950 text-amber-400",
  delivery_note: "border-ink-line bg-ink-800 text-fog-100",
  credit_note: "border-warn-500/30 bg-warn-950 text-warn-500",
};

// How an older invoice, whose file does not tell, was taxed: its credit note reverses that.
const ISSUED_TAX: [string, string][] = [
  ["kleinunternehmer", "Kleinunternehmer (§ 19 UStG, ohne Umsatzsteuer)"],
  ["differenz", "Differenzbesteuerung (§ 25a UStG)"],
  ["regular:19", "Regelbesteuerung 19 %"],
  ["regular:7", "Regelbesteuerung 7 %"],
];

const PILLS: [KindFilter, string][] = [
  ["all", "Alle"],
  ["invoice", "Rechnungen"],
  ["delivery_note", "Lieferscheine"],
  ["credit_note", "Gutschriften"],
];

// The session filter is the selected session's id, or null while all sessions are shown.
export function DocumentsView({ sessionFilter: sessionId, notice, error }: DocumentsViewProps) {
  const [documents, setDocuments] = useState<DocumentView[] | null>(null);
  const [kind, setKind] = useState<KindFilter>("all");
  const [onlySession, setOnlySession] = useState(true);
  const [search, setSearch] = useState("");
  const [busy, setBusy] = useState<number | null>(null);
  const [creditFor, setCreditFor] = useState<DocumentView | null>(null);
  const [reason, setReason] = useState("");
  const [issuedTax, setIssuedTax] = useState("");

  // With a search or the session filter, the core searches all documents of the year, a
  // page at a time; the page only narrows what it was sent.
  const [found, setFound] = useState<DocumentView[] | null>(null);
  const [more, setMore] = useState(false);
  const text = useDebounced(search.trim(), 250);
  const filterSession = onlySession && sessionId !== null ? sessionId : undefined;
  const filtered = text !== "" || filterSession !== undefined || kind !== "all";
  const query = useCallback(
    (offset: number) =>
      api.listDocuments({
        limit: LIST_LIMIT,
        ...(filterSession !== undefined ? { sessionId: filterSession } : {}),
        ...(text !== "" ? { search: text } : {}),
        ...(kind !== "all" ? { kind } : {}),
        ...(offset > 0 ? { offset } : {}),
      }),
    [filterSession, text, kind],
  );

  const load = useCallback(async () => {
    setDocuments(await api.listDocuments({ limit: LIST_LIMIT }));
  }, []);

  useEffect(() => {
    // Loaded once per showing; "Aktualisieren" loads again.
    load().catch(error);
  }, [load]);

  useEffect(() => {
    let current = true;
    setMore(false);
    // Only once the newest page came: a failed load keeps its text until "Aktualisieren".
    if (!filtered || documents === null) {
      setFound(null);
      return;
    }
    query(0).then((page) => {
      if (!current) return;
      setFound(page);
      setMore(page.length >= LIST_LIMIT);
    }, error);
    return () => {
      current = false;
    };
  }, [filtered, query, documents]);

  const loadMore = async (from: DocumentView[]) => {
    const page = await query(from.length);
    setFound([...from, ...page]);
    setMore(page.length >= LIST_LIMIT);
  };

  if (documents !== null && documents.length === 0) {
    return (
      <EmptyState
        title="Noch keine Belege"
        hint="Rechnungen und Lieferscheine entstehen in der Versandansicht (je Sendung) oder unter „Nach Kunde“ (je Kunde und Session). Steuermodus vorher in den Einstellungen wählen."
      />
    );
  }

  const source = filtered ? found : documents;
  const shown = source ? filterDocuments(source, kind, onlySession, sessionId, search) : [];
  const atLimit = filtered ? more : documents !== null && documents.length >= LIST_LIMIT;

  const act = async (doc: DocumentView, action: () => Promise<void>) => {
    setBusy(doc.id);
    try {
      await action();
    } catch (failure) {
      error(failure);
    } finally {
      setBusy(null);
    }
  };
  const show = (doc: DocumentView) => act(doc, () => api.openPdf(doc.path).then(() => {}));
  const print = (doc: DocumentView) =>
    act(doc, async () => {
      await api.printPdfA4(doc.path);
      notice(`${KIND_LABEL[doc.kind] ?? doc.kind} ${doc.number} an den A4-Drucker geschickt.`);
    });
  const createCredit = (invoice: DocumentView) =>
    act(invoice, async () => {
      const note = reason.trim();
      const tax = invoice.tax_choice_needed && issuedTax !== "" ? issuedTax : undefined;
      const credit = await api.createCreditNote(invoice.id, note === "" ? undefined : note, tax);
      notice(`Gutschrift ${credit.number} zu ${invoice.number} erstellt — die Rechnung gilt als storniert.`);
      setCreditFor(null);
      setReason("");
      setIssuedTax("");
      await load();
      await api.openPdf(credit.path);
    });

  return (
    <div className="flex h-full min-h-0 flex-col gap-3">
      <div className="flex shrink-0 flex-wrap items-center gap-2">
        {PILLS.map(([value, label]) => (
          <Pill key={value} active={kind === value} onClick={() => setKind(value)}>
            {label}
          </Pill>
        ))}
        {sessionId !== null && (
          <span title="Nur Belege der gewählten Session">
            <Pill active={onlySession} onClick={() => setOnlySession((on) => !on)}>
              nur diese Session
            </Pill>
          </span>
        )}
        <span className="flex-1" />
        <input
          aria-label="Belege durchsuchen"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Suche: Nummer, Kunde, Bestellung, #Sendung"
          className="w-80 rounded-md border border-ink-line bg-ink-950 px-3 py-1.5 text-sm text-fog-100 outline-none focus:border-amber-500/60"
        />
      </div>

      <div className="flex shrink-0 items-center gap-2 text-xs text-fog-500">
        <span data-testid="documents-summary">
          {countsText(shown)} · Rechnungssumme (nach Gutschriften){" "}
          <span className="font-display text-base font-semibold text-fog-100">{formatMoney(invoiceSum(shown))}</span>
          {atLimit && ` · nur die neuesten ${source?.length ?? LIST_LIMIT} Belege gezeigt und summiert`}
        </span>
        {atLimit && filtered && found && (
          <Button className={SMALL} onClick={() => void loadMore(found).catch(error)}>
            Ältere laden
          </Button>
        )}
        <span className="flex-1" />
        <Button onClick={() => load().catch(error)}>Aktualisieren</Button>
      </div>

      {creditFor && (
        <div className="flex shrink-0 flex-wrap items-center gap-3 rounded-md border border-warn-500/30 bg-warn-950 px-4 py-2 text-sm text-fog-100">
          <span data-testid="credit-bar-text">
            Gutschrift zu <span className="font-mono">{creditFor.number}</span>
            {` (${formatMoney(creditFor.total, creditFor.currency)}) — die Rechnung wird vollständig storniert.`}
          </span>
          {creditFor.tax_choice_needed && (
            <label className="flex items-center gap-2">
              <span>Steuerbehandlung der Rechnung</span>
              <select
                aria-label="Steuerbehandlung der Rechnung"
                value={issuedTax}
                onChange={(e) => setIssuedTax(e.target.value)}
                className="w-auto rounded-md border border-ink-line bg-ink-950 px-2 py-1.5 text-sm text-fog-100"
              >
                <option value="">bitte wählen …</option>
                {ISSUED_TAX.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </label>
          )}
          <input
            aria-label="Grund"
            value={reason}
            onChange={(e) => setReason(e.target.value)}
            placeholder="Grund (optional, erscheint auf der Gutschrift)"
            className="w-72 rounded-md border border-ink-line bg-ink-950 px-3 py-1.5 text-sm text-fog-100 outline-none focus:border-amber-500/60"
          />
          <Button
            variant="primary"
            disabled={busy !== null || (creditFor.tax_choice_needed && issuedTax === "")}
            onClick={() => void createCredit(creditFor)}
          >
            Gutschrift erstellen
          </Button>
          <Button className={SMALL}
            onClick={() => {
              setCreditFor(null);
              setReason("");
              setIssuedTax("");
            }}
          >
            Abbrechen
          </Button>
        </div>
      )}

      <div className="@container min-h-0 flex-1 overflow-x-hidden overflow-y-auto pr-1">
        {source === null ? (
          <p className="text-sm text-fog-500">Belege werden geladen …</p>
        ) : shown.length === 0 ? (
          <EmptyState title="Keine Treffer" hint="Filter oder Suchbegriff anpassen." />
        ) : (
          <table className="w-full table-fixed border-separate border-spacing-y-1 text-sm">
            {/* Fixed columns, taken from the head's cells: the table is never wider than the view.
                In a narrow view (1024-px window) the date moves under the number and the session
                under the orders. */}
            <thead className="font-mono text-[10px] tracking-wider text-fog-500 uppercase">
              <tr>
                <th className="w-[8rem] px-2 text-left font-normal">Nummer</th>
                <th className="w-[6rem] px-2 text-left font-normal">Art</th>
                <th className={`w-[5.75rem] px-2 text-left font-normal ${WIDE_ONLY}`}>Datum</th>
                <th className="px-2 text-left font-normal">Kunde</th>
                <th className="w-[7rem] px-2 text-left font-normal">Bestellung(en)</th>
                <th className={`w-[6.5rem] px-2 text-left font-normal ${WIDE_ONLY}`}>Session</th>
                <th className="w-[7rem] px-2 text-right font-normal">Betrag</th>
                <th className="w-[6rem]" />
              </tr>
            </thead>
            <tbody>
              {shown.map((doc) => (
                <DocumentRow
                  key={doc.id}
                  doc={doc}
                  busy={busy}
                  onShow={() => void show(doc)}
                  onPrint={() => void print(doc)}
                  onCredit={() => {
                    setCreditFor(doc);
                    setReason("");
                    setIssuedTax("");
                  }}
                />
              ))}
            </tbody>
          </table>
        )}
      </div>
    </div>
  );
}

// Up to three order numbers are written out, each kept whole; more are counted, with the
// list on hover.
export const ORDERS_WRITTEN_OUT = 3;

function OrderNumbers({ ids }: { ids: string[] }) {
  if (ids.length === 0) return <>–</>;
  if (ids.length > ORDERS_WRITTEN_OUT) {
    return (
      <span data-testid="order-numbers" title={ids.join(", ")} className="underline decoration-dotted underline-offset-2">
        {`${ids.length} Bestellungen`}
      </span>
    );
  }
  return (
    <span data-testid="order-numbers">
      {ids.map((id, i) => (
        <span key={id}>
          <span className="whitespace-nowrap">{i < ids.length - 1 ? `${id},` : id}</span>
          {i < ids.length - 1 && " "}
        </span>
      ))}
    </span>
  );
}

function DocumentRow({
  doc,
  busy,
  onShow,
  onPrint,
  onCredit,
}: {
  doc: DocumentView;
  busy: number | null;
  onShow: () => void;
  onPrint: () => void;
  onCredit: () => void;
}) {
  const cell = "border-y border-ink-line bg-ink-900 px-2 py-2";
  const extras: string[] = [];
  if (doc.shipment_id !== null) extras.push(`· Sendung #${doc.shipment_id}`);
  if (doc.reference_number) extras.push(`· zu ${doc.reference_number}`);
  if (doc.cancelled_by) extras.push(`· storniert durch ${doc.cancelled_by}`);
  if (doc.note) extras.push(`· ${doc.note}`);
  return (
    <tr data-testid="document-row" className="rise-in">
      <td className={`${cell} rounded-l-lg border-l font-mono whitespace-nowrap text-fog-100`}>
        {doc.number}
        <span className={`${NARROW_ONLY} text-xs text-fog-300`}>{displayDate(doc.issued_on)}</span>
      </td>
      <td className={cell}>
        <span className="flex flex-wrap gap-1">
          <span className={`rounded-md border px-2 py-0.5 text-xs ${KIND_BADGE[doc.kind] ?? KIND_BADGE.delivery_note}`}>
            {KIND_LABEL[doc.kind] ?? doc.kind}
          </span>
          {doc.kind === "invoice" && !doc.cancelled_by && (doc.cancelled_orders ?? []).length > 0 && (
            <span
              data-testid="order-cancelled-badge"
              title="Eine Gutschrift bleibt Ihre Entscheidung."
              className="rounded-md border border-warn-500/30 bg-warn-950 px-2 py-0.5 text-xs text-warn-500"
            >
              {`Bestellung ${doc.cancelled_orders.join(", ")} bei eBay storniert`}
            </span>
          )}
          {doc.test_data && (
            <span
              data-testid="test-data-badge"
              title="Aus Testdaten — bleibt mit seiner Nummer im Belegregister."
              className="rounded-md border border-ink-line bg-ink-800 px-2 py-0.5 text-xs text-fog-300"
            >
              Testdaten
            </span>
          )}
          {doc.cancelled_by && (
            <span
              title={`Storniert durch ${doc.cancelled_by}`}
              className="rounded-md border border-warn-500/30 bg-warn-950 px-2 py-0.5 text-xs text-warn-500"
            >
              storniert
            </span>
          )}
        </span>
      </td>
      <td className={`${cell} font-mono text-xs text-fog-300 ${WIDE_ONLY}`}>{displayDate(doc.issued_on)}</td>
      <td className={cell}>
        {doc.buyer_username ? <WrappedName text={doc.buyer_username} className="font-mono text-amber-400" /> : "–"}
        {doc.buyer_name && <span className="block text-xs wrap-break-word text-fog-500">{doc.buyer_name}</span>}
      </td>
      <td className={`${cell} text-xs`}>
        <OrderNumbers ids={doc.order_ids} />
        {extras.length > 0 && <span className="wrap-break-word text-fog-500">{` ${extras.join(" ")}`}</span>}
        <span className={`${NARROW_ONLY} wrap-break-word text-fog-500`}>{doc.session_title ?? ""}</span>
      </td>
      <td className={`${cell} text-xs wrap-break-word text-fog-500 ${WIDE_ONLY}`}>{doc.session_title ?? "–"}</td>
      <td
        data-testid="document-amount"
        className={`${cell} text-right font-mono ${doc.cancelled_by ? "text-fog-500 line-through" : "text-fog-100"}`}
      >
        {doc.kind === "delivery_note" ? "" : formatMoney(doc.total, doc.currency)}
      </td>
      <td className={`${cell} rounded-r-lg border-r`}>
        <span className="flex flex-wrap items-center justify-end gap-1">
          {doc.file_exists ? (
            <>
              <Button className={SMALL} disabled={busy === doc.id} onClick={onShow}>
                Anzeigen
              </Button>
              <Button className={SMALL}
                title="Auf dem A4-Drucker ausgeben"
                disabled={busy === doc.id}
                onClick={onPrint}>
                Drucken
              </Button>
            </>
          ) : (
            <span
              className="text-xs whitespace-nowrap text-warn-500"
              title={
                doc.kind === "invoice" && !doc.cancelled_by
                  ? "Die PDF-Datei fehlt und der Beleg stammt aus einer älteren Version ohne gespeicherten Inhalt — bitte die Datei aus einer Sicherung in den Ordner „belege“ zurücklegen. Ohne Sicherung: per „Gutschrift“ stornieren, dann eine neue Rechnung erstellen."
                  : "Die PDF-Datei fehlt und der Beleg stammt aus einer älteren Version ohne gespeicherten Inhalt — bitte die Datei aus einer Sicherung in den Ordner „belege“ zurücklegen"
              }
            >
              ⚠ Datei fehlt
            </span>
          )}
          {doc.kind === "invoice" && !doc.cancelled_by && (
            <Button className={SMALL}
              title="Rechnung per Gutschrift vollständig stornieren"
              disabled={busy !== null}
              onClick={onCredit}>
              Gutschrift
            </Button>
          )}
        </span>
      </td>
    </tr>
  );
}
