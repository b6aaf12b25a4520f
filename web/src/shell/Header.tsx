import type { OrderView, SessionView } from "../api";
import { formatMoney } from "../format";
import { countedOrders } from "../live/liveModel";
import type { Selection } from "./selection";

// Over all sessions the core sends the newest orders only, this many.
export const ALL_SESSIONS_ORDERS = 1000;
const count = (n: number) => n.toLocaleString("de-DE");

interface Props {
  title: string;
  showSearch: boolean;
  search: string;
  onSearch: (text: string) => void;
  sessions: SessionView[];
  // The orders of the selection, counted by the same rule as the views' figures.
  orders: OrderView[];
  selection: Selection;
  onSelect: (selection: Selection) => void;
}

export function Header({ title, showSearch, search, onSearch, sessions, orders, selection, onSelect }: Props) {
  const selected = typeof selection === "number" ? sessions.find((s) => s.id === selection) : undefined;
  const counted = countedOrders(orders);
  return (
    <header className="flex min-w-0 items-center gap-3 border-b border-ink-line px-6 py-4 short:py-2">
      <h2 className="flex-1 shrink-0 font-display text-2xl font-semibold tracking-wide whitespace-nowrap uppercase">
        {title}
      </h2>
      {showSearch && (
        <input
          type="search"
          aria-label="Suche"
          placeholder="Suche: Käufer, Artikel, #Laufnummer"
          className="max-w-xs min-w-[16.5rem] flex-1 basis-[16.5rem]"
          value={search}
          onChange={(e) => onSearch(e.target.value)}
        />
      )}
      {selected && (
        // Stacked and small, so that title, search and session fit beside it from 1024 px.
        <span data-testid="header-figures" className="flex shrink-0 flex-col items-end font-mono text-11 leading-tight whitespace-nowrap text-fog-300">
          <span>{`${counted.counted} Bestellungen`}</span>
          {counted.cancelled > 0 && <span className="text-fog-500">{`ohne ${counted.cancelled} stornierte`}</span>}
          <span>{formatMoney(selected.revenue, selected.currency)}</span>
        </span>
      )}
      {selection === "all" && orders.length >= ALL_SESSIONS_ORDERS && (
        // As narrow as the session's figures, so the header fits from 1024 px; the title says the rest.
        <span
          data-testid="header-window"
          title={`Über alle Sessions zeigt die Liste die neuesten ${count(ALL_SESSIONS_ORDERS)} Bestellungen; ältere über die Auswahl ihrer Session.`}
          className="flex shrink-0 flex-col items-end font-mono text-11 leading-tight whitespace-nowrap text-fog-300"
        >
          <span>{`neueste ${count(ALL_SESSIONS_ORDERS)}`}</span>
          <span className="text-fog-500">Bestellungen</span>
        </span>
      )}
      <select
        aria-label="Session"
        title={selected?.title}
        className="w-auto max-w-56 min-w-0 shrink-0 truncate"
        value={selection === null ? "" : String(selection)}
        onChange={(e) => {
          const value = e.target.value;
          onSelect(value === "all" ? "all" : value === "" ? null : Number(value));
        }}
      >
        {sessions.length === 0 && <option value="">Keine Session</option>}
        {sessions.map((s) => (
          <option key={s.id} value={String(s.id)}>
            {s.title}
          </option>
        ))}
        {sessions.length >= 2 && <option value="all">Alle Sessions</option>}
      </select>
    </header>
  );
}
