import type { ChannelStatus } from "../api";
import { formatDateTime, formatTime } from "../format";
import type { DotState } from "../ui";

const PLATFORM_NAMES: Record<string, string> = {
  ebay: "eBay Live",
  tiktok: "TikTok Shop",
  whatnot: "Whatnot",
  shopify: "Shopify",
  demo: "Demo",
  relay: "Push-Verbindung",
};

const STATE_WORDS: Record<string, string> = {
  ok: "verbunden",
  error: "Verbindungsfehler",
  pending: "noch kein Abgleich",
  local: "lokal",
  refused: "Anmeldung abgelehnt",
  paused: "pausiert",
  connecting: "verbindet …",
  stalled: "keine Daten vom Relay",
  off: "getrennt",
};

const PUSH_STATE_WORDS: Record<string, string> = {
  connected: "verbunden",
  connecting: "verbindet …",
  stalled: "keine Daten vom Relay",
  error: "Verbindungsfehler",
};

/** The relay stream's state ("push_state") in words. */
export function pushStateWord(pushState: string): string {
  return PUSH_STATE_WORDS[pushState] ?? "getrennt";
}

export function platformName(platform: string): string {
  return PLATFORM_NAMES[platform] ?? platform;
}

export function stateWord(state: string, resumesAt?: string | null): string {
  // eBay's call limit: the line says when the sync goes on.
  if (state === "paused" && resumesAt) return `pausiert bis ${formatTime(resumesAt)}`;
  return STATE_WORDS[state] ?? state;
}

export function dotState(state: string): DotState {
  if (state === "ok") return "ok";
  if (state === "error" || state === "refused" || state === "stalled") return "error";
  return "idle";
}

// The row's hover text: the channel's message, or what the row shows with the last sync.
export function channelHover(channel: ChannelStatus): string {
  if (channel.message) return channel.message;
  const text = [platformName(channel.platform), channel.display_name, stateWord(channel.state)].join(" · ");
  return channel.last_sync_at ? `${text} · letzter Abgleich ${formatDateTime(channel.last_sync_at)}` : text;
}

/** eBay refused the sign-in of a connected channel: shown as an alert over every view. */
export function signInRefused(channels: ChannelStatus[]): boolean {
  return channels.some((channel) => channel.platform === "ebay" && channel.state === "refused");
}

export const SIGN_IN_REFUSED_ALERT =
  "eBay hat die Anmeldung abgelehnt (abgelaufen oder widerrufen) — es kommen keine Verkäufe an und keine Etiketten werden gedruckt. Bitte in den eBay-Einstellungen neu anmelden.";
