import type { SessionView } from "../api";
import { formatMoney } from "../format";
import type { Selection } from "./selection";

interface Props {
  title: string;
  showSearch: boolean;
  search: string;
  onSearch: (text: string) => void;
  sessions: SessionView[];
  selection: Selection;
  onSelect: (selection: Selection) => void;
}

export function Header({ title, showSearch, search, onSearch, sessions, selection, onSelect }: Props) {
  const selected = typeof selection === "number" ? sessions.find((s) => s.id === selection) : undefined;
  return (
    <header className="flex items-center gap-4 border-b border-ink-line px-6 py-4">
      <h2 className="flex-1 font-display text-2xl font-semibold tracking-wide uppercase">{title}</h2>
      {showSearch && (
        <input
          type="search"
          aria-label="Suche"
          placeholder="Suche: Käufer, Artikel, #Laufnummer"
          className="max-w-xs"
          value={search}
          onChange={(e) => onSearch(e.target.value)}
        />
      )}
      {selected && (
        <span className="shrink-0 font-mono text-xs text-fog-300">
          {selected.order_count} Bestellungen · {formatMoney(selected.revenue, selected.currency)}
        </span>
      )}
      <select
        aria-label="Session"
        className="max-w-64"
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
