import { useMemo, useState, type MouseEvent } from "react";
import type { CustomerGroupView } from "../api";
import { api } from "../api";
import { formatMoney } from "../format";
import type { ViewProps } from "../shell/slots";
import { Button, EmptyState, Pill, SequenceChip, WindowedList, useRiseIn, type Appearance } from "../ui";
import {
  cancellationLine,
  chipCounts,
  countsLine,
  documentNotice,
  isInternational,
  itemSessions,
  itemSessionTitle,
  numbersBySession,
  packingListNotice,
  shownGroups,
  type CustomerFilter,
  type CustomerSort,
  type DocumentKindWord,
  type ItemSessions,
} from "./customerModel";

const SMALL = "px-2 py-0.5 text-xs";

export type CustomerViewProps = Pick<
  ViewProps,
  "customerGroups" | "orders" | "sessions" | "search" | "sessionFilter" | "runAction"
>;

// A session's title beside its numbers: cut, never wrapped, with the full title on hover.
const SESSION_TITLE = "shrink-0 truncate font-mono text-2xs text-fog-300";

function SequenceChips({ group, lookup }: { group: CustomerGroupView; lookup: ItemSessions | null }) {
  if (!lookup) {
    return (
      <div className="flex flex-wrap gap-1.5 px-4 pb-3">
        {group.sequence_numbers.map((no, index) => (
          <SequenceChip key={`${no}-${index}`} no={no} />
        ))}
      </div>
    );
  }
  // All sessions listed: one line per session, its title before its numbers.
  return (
    <div className="flex flex-col gap-1.5 px-4 pb-3">
      {numbersBySession(group.items, lookup).map((run) => (
        <div key={run.sessionId ?? "none"} data-testid="customer-session-chips" className="flex min-w-0 flex-wrap items-center gap-1.5">
          {run.title && (
            <span data-testid="customer-session" title={run.title} className={`max-w-[16rem] ${SESSION_TITLE}`}>
              {run.title}
            </span>
          )}
          {run.numbers.map((no, index) => (
            <SequenceChip key={`${no}-${index}`} no={no} />
          ))}
        </div>
      ))}
    </div>
  );
}


function Place({ group }: { group: CustomerGroupView }) {
  const intl = isInternational(group);
  if (!group.city && !intl) return null;
  return (
    <span data-testid="place" title={group.city ?? undefined} className="max-w-[40%] min-w-0 shrink-0 truncate text-xs whitespace-nowrap text-fog-500">
      {group.city ?? ""}
      {group.country_code && (
        <span className={intl ? "text-warn-500" : "text-fog-500"}>{`\u00a0·\u00a0${group.country_code}`}</span>
      )}
    </span>
  );
}

function GroupCard({
  group,
  appearance,
  open,
  onToggle,
  onPackingList,
  onDocument,
  lookup,
}: {
  group: CustomerGroupView;
  appearance: Appearance;
  /** Set while all sessions are listed, to name each number's session. */
  lookup: ItemSessions | null;
  open: boolean;
  onToggle: () => void;
  onPackingList: () => void;
  onDocument: (kind: DocumentKindWord) => void;
}) {
  // A click anywhere on the head outside its buttons opens and closes the card as well; for
  // the keyboard and screen readers the toggle is a button of its own beside the others.
  const headClick = (event: MouseEvent) => {
    if (!(event.target instanceof Element) || !event.target.closest("button")) onToggle();
  };
  const rise = useRiseIn(appearance, 0);
  const cancellation = cancellationLine(group);
  const itemsId = `customer-items-${group.buyer_id}`;
  return (
    <article data-testid="customer-card" className={`${rise.className} rounded-lg border border-ink-line bg-ink-900`} style={rise.style}>
      <div onClick={headClick} className="flex cursor-default flex-wrap items-center gap-x-3 gap-y-2 px-4 pt-3 pb-2">
        <button
          type="button"
          aria-expanded={open}
          aria-controls={open ? itemsId : undefined}
          onClick={onToggle}
          className="flex min-w-[12rem] flex-1 basis-0 cursor-default items-center gap-3 rounded-md text-left"
        >
          <span className="flex min-w-0 flex-1 items-baseline gap-2 overflow-hidden">
            <span data-testid="customer-name" title={group.username} className="min-w-0 shrink truncate font-mono text-amber-400">
              {group.username}
            </span>
            {group.full_name && (
              <span title={group.full_name} className="min-w-0 shrink-[3] truncate text-xs text-fog-500">
                {group.full_name}
              </span>
            )}
            <Place group={group} />
          </span>
          <span className="shrink-0 text-xs whitespace-nowrap text-fog-300">{countsLine(group)}</span>
          <span className="shrink-0 font-display text-lg font-semibold whitespace-nowrap text-fog-100">
            {formatMoney(group.total, group.currency)}
          </span>
        </button>
        <span className="flex shrink-0 items-center gap-3">
          <Button className={SMALL}
            title="Packliste als PDF — Laufnummern aufsteigend zum Schrank-Abgehen"
            onClick={onPackingList}
          >
            Packliste
          </Button>
          <Button className={SMALL}
            title="Rechnung über alle Käufe dieses Kunden in der Session (A4-PDF)"
            onClick={() => onDocument("invoice")}
          >
            Rechnung
          </Button>
          <Button className={SMALL}
            title="Lieferschein über alle Käufe dieses Kunden in der Session (A4-PDF)"
            onClick={() => onDocument("delivery_note")}
          >
            Lieferschein
          </Button>
          {/* A square box, so the turned arrow stays inside it. */}
          <span
            aria-hidden
            className={`inline-flex size-5 items-center justify-center leading-none text-fog-500 transition-transform ${open ? "rotate-90" : ""}`}
          >
            ▸
          </span>
        </span>
      </div>
      {cancellation && (
        <p data-testid="customer-cancellation" className="px-4 pb-2 text-xs font-semibold text-warn-500">
          {`⚠ ${cancellation}`}
        </p>
      )}
      <SequenceChips group={group} lookup={lookup} />
      {open && (
        <ul id={itemsId} className="flex flex-col gap-1 border-t border-ink-line px-4 py-2">
          {group.items.map((item) => {
            const sessionTitle = lookup && itemSessionTitle(lookup, item.id);
            return (
              <li key={item.id} className="flex min-w-0 items-center gap-3 text-sm">
                <SequenceChip no={item.sequence_no} />
                {sessionTitle && (
                  <span data-testid="item-session" title={sessionTitle} className={`max-w-[10rem] ${SESSION_TITLE}`}>
                    {sessionTitle}
                  </span>
                )}
                <span title={item.title} className="min-w-0 flex-1 truncate">
                  {item.title}
                </span>
                {item.storage_slot && <span className="font-mono text-xs text-fog-300">{item.storage_slot}</span>}
                <span className={`text-xs ${item.printed_at ? "text-ok-500" : "text-fog-500"}`}>
                  {item.printed_at ? "✓ Etikett" : "kein Etikett"}
                </span>
                <span className="font-mono text-xs">{formatMoney(item.unit_price, "EUR")}</span>
              </li>
            );
          })}
        </ul>
      )}
    </article>
  );
}

const groupKey = (group: CustomerGroupView) => group.buyer_id;

export function CustomerView({
  customerGroups: groups,
  orders,
  sessions,
  search,
  sessionFilter: sessionId,
  runAction: run,
}: CustomerViewProps) {
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const [sort, setSort] = useState<CustomerSort>("items");
  const [filter, setFilter] = useState<CustomerFilter>("all");
  const lookup = useMemo(() => (sessionId === null ? itemSessions(orders, sessions) : null), [sessionId, orders, sessions]);

  if (groups.length === 0) {
    return (
      <EmptyState
        title="Keine Kunden"
        hint="Hier werden alle Verkäufe der Session nach Kunde gruppiert — mit der Laufnummernliste zum schnellen Finden im Schrank."
      />
    );
  }

  const counts = chipCounts(groups);
  const shown = shownGroups(groups, filter, sort, search);

  const toggle = (buyerId: number) =>
    setExpanded((old) => {
      const next = new Set(old);
      if (!next.delete(buyerId)) next.add(buyerId);
      return next;
    });
  const packingList = (buyerId: number | null) =>
    run(async () => {
      const result = await api.createPackingList(sessionId, buyerId);
      await api.openPdf(result.path);
      return packingListNotice(result);
    });
  const document = (kind: DocumentKindWord, buyerId: number) =>
    run(async () => {
      const doc = await api.createDocument(kind, { buyerId, sessionId });
      await api.openPdf(doc.path);
      return documentNotice(kind, doc);
    });
  const csv = () =>
    run(async () => {
      const result = await api.exportSessionCsv(sessionId);
      return `CSV-Export mit ${result.rows} Zeilen gespeichert: ${result.path}`;
    });

  return (
    <div className="flex h-full min-h-0 flex-col gap-4">
      <div className="flex shrink-0 flex-wrap items-center gap-2">
        <Pill active={filter === "all"} onClick={() => setFilter("all")}>{`Alle ${counts.all}`}</Pill>
        <Pill active={filter === "multi"} onClick={() => setFilter("multi")}>{`Mehrfach ${counts.multi}`}</Pill>
        <Pill active={filter === "intl"} onClick={() => setFilter("intl")}>{`Intl. ${counts.intl}`}</Pill>
        <span aria-hidden className="mx-2 h-5 w-px bg-ink-line" />
        <span className="font-mono text-[11px] tracking-wide text-fog-500 uppercase">Sortierung</span>
        <Pill active={sort === "items"} onClick={() => setSort("items")}>
          Artikelanzahl
        </Pill>
        <Pill active={sort === "total"} onClick={() => setSort("total")}>
          Umsatz
        </Pill>
        <Pill active={sort === "name"} onClick={() => setSort("name")}>
          Name
        </Pill>
        <span className="flex-1" />
        <Button
          title="Eine PDF mit allen Kunden der Session — Sammelkunden zuerst"
          onClick={() => packingList(null)}
        >
          Alle Packlisten (PDF)
        </Button>
        <Button onClick={csv}>
          CSV-Export
        </Button>
      </div>
      <WindowedList
        items={shown}
        keyOf={groupKey}
        estimate={110}
        gap={12}
        className="flex min-h-0 flex-1 flex-col overflow-y-auto pr-1"
        before={shown.length === 0 && <EmptyState title="Keine Treffer" hint="Filter oder Suchbegriff anpassen." />}
      >
        {(group, appearance) => (
          <GroupCard
            group={group}
            appearance={appearance}
            open={expanded.has(group.buyer_id)}
            onToggle={() => toggle(group.buyer_id)}
            onPackingList={() => packingList(group.buyer_id)}
            onDocument={(kind) => document(kind, group.buyer_id)}
            lookup={lookup}
          />
        )}
      </WindowedList>
    </div>
  );
}
