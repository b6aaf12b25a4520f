import type { ChannelStatus } from "../api";
import { StatusDot } from "../ui";
import { channelHover, dotState, platformName, stateWord } from "./channels";

// `compact`: the classes that hide the words where the sidebar keeps only its icons; the
// dots stay, each with its channel's words on hover.
export function ChannelList({ channels, compact = "" }: { channels: ChannelStatus[]; compact?: string }) {
  return (
    <section aria-label="Kanäle" className="flex flex-col gap-2 max-lg:items-center">
      <h3 className={`font-mono text-2xs tracking-widest text-fog-500 uppercase ${compact}`}>Kanäle</h3>
      {channels.length === 0 ? (
        <p title="Kein Kanal verknüpft" className="flex items-center gap-2 text-xs text-fog-500">
          <StatusDot state="idle" />
          <span className={compact}>Kein Kanal verknüpft</span>
        </p>
      ) : (
        <ul className="flex flex-col gap-1.5">
          {channels.map((channel, i) => (
            <li key={`${channel.platform}-${channel.display_name}-${i}`} title={channelHover(channel)} className="flex items-center gap-2">
              <StatusDot state={dotState(channel.state)} />
              <span className={`flex min-w-0 flex-1 flex-col ${compact}`}>
                <span className="truncate text-sm text-fog-100">{platformName(channel.platform)}</span>
                <span className="truncate text-11 text-fog-500">{channel.display_name}</span>
              </span>
              <span className={`shrink-0 text-11 text-fog-300 ${compact}`}>{stateWord(channel.state, channel.resumes_at)}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
