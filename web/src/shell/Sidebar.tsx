import type { ChannelStatus } from "../api";
import { Wordmark } from "../ui";
import { ChannelList } from "./ChannelList";
import { VIEWS, type ViewId } from "./views";

interface Props {
  view: ViewId;
  onView: (view: ViewId) => void;
  settingsOpen: boolean;
  onSettings: () => void;
  channels: ChannelStatus[];
}

// Below 1024 CSS px (a 1280-px window with 150 % text, say) the sidebar keeps only its icons,
// so that every view has the room it has in a 1024-px window; the labels stay the buttons'
// names and hover texts.
const entry =
  "flex w-full items-center gap-3 rounded-md border px-3 py-2 text-left text-sm transition-colors max-lg:justify-center max-lg:px-0";
const COMPACT_HIDDEN = "max-lg:sr-only";
const idle = "border-transparent text-fog-300 hover:bg-ink-850 hover:text-fog-100";
const current = "border-amber-500/30 bg-amber-950 text-amber-400";

export function Sidebar({ view, onView, settingsOpen, onSettings, channels }: Props) {
  return (
    <aside className="flex w-60 shrink-0 flex-col gap-6 overflow-y-auto border-r border-ink-line bg-ink-900/80 px-4 py-5 max-lg:w-16 max-lg:px-2">
      <div className={`flex flex-col gap-1.5 px-1 ${COMPACT_HIDDEN}`}>
        <Wordmark />
        <span className="font-mono text-2xs tracking-widest text-fog-500 uppercase">Meilenstein 7</span>
      </div>
      <nav aria-label="Ansichten" className="flex flex-col gap-1">
        {VIEWS.map((v) => (
          <button
            key={v.id}
            type="button"
            aria-current={v.id === view ? "page" : undefined}
            title={v.label}
            className={`${entry} ${v.id === view ? current : idle}`}
            onClick={() => onView(v.id)}
          >
            <span aria-hidden="true" className="w-4 text-center">
              {v.icon}
            </span>
            <span className={COMPACT_HIDDEN}>{v.label}</span>
          </button>
        ))}
      </nav>
      <div className="mt-auto flex flex-col gap-5">
        <button
          type="button"
          title="Einstellungen (Strg+6)"
          aria-pressed={settingsOpen}
          className={`${entry} ${settingsOpen ? current : idle}`}
          onClick={onSettings}
        >
          <span aria-hidden="true" className="w-4 text-center">
            ⚙
          </span>
          <span className={COMPACT_HIDDEN}>Einstellungen</span>
        </button>
        <ChannelList channels={channels} compact={COMPACT_HIDDEN} />
        <p className={`text-11 text-fog-500 ${COMPACT_HIDDEN}`}>Alle Daten bleiben lokal auf diesem Gerät.</p>
      </div>
    </aside>
  );
}
