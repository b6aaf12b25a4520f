import type { OrderView, SessionView } from "../api";
import { formatMoney } from "../format";
import { countedOrders } from "../live/liveModel";
import type { Selection } from "./selection";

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
    <header className="flex min-w-0 items-center gap-4 border-b border-ink-line px-6 py-4">
      <h2 className="min-w-0 flex-1 truncate font-display text-2xl font-semibold tracking-wide whitespace-nowrap uppercase">
        {title}
      </h2>
      {showSearch && (
        <input
          type="search"
          aria-label="Suche"
          placeholder="Suche: Käufer, Artikel, #Laufnummer"
          className="max-w-xs min-w-[16.5rem] shrink"
          value={search}
          onChange={(e) => onSearch(e.target.value)}
        />
      )}
      {selected && (
        <span data-testid="header-figures" className="flex shrink-0 flex-col items-end font-mono text-xs leading-tight text-fog-300">
          <span className="whitespace-nowrap">
            {`${counted.counted} Bestellungen`}
            {counted.cancelled > 0 && <span className="text-fog-500">{` (ohne ${counted.cancelled} stornierte)`}</span>}
          </span>
          <span className="whitespace-nowrap">{formatMoney(selected.revenue, selected.currency)}</span>
        </span>
      )}
      <select
        aria-label="Session"
        title={selected?.title}
        className="w-auto max-w-56 min-w-0 shrink truncate"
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
