// Where a scan that the packing view cannot take goes: into a German refusal that the packer
// sees and hears, never silently nowhere.
import type { ViewId } from "./views";

export interface ScanPlace {
  view: ViewId;
  /** The setup wizard covers the window. */
  wizard: boolean;
  /** A modal dialog (the settings) lies over the view. */
  dialog: "settings" | "other" | null;
  /** The packing view is shown and takes scans. */
  taker: boolean;
}

const PREFIX = "Scan nicht angenommen — ";

/** The refusal for a scan typed where it is not taken, or null when the packing view takes it. */
export function scanRefusal(code: string, place: ScanPlace): string | null {
  const quoted = `„${code}“`;
  if (place.wizard) return `${PREFIX}${quoted}: erst die Einrichtung beenden, dann im Packmodus scannen.`;
  if (place.dialog === "settings") return `${PREFIX}${quoted}: erst die Einstellungen schließen (Esc), dann erneut scannen.`;
  if (place.dialog === "other") return `${PREFIX}${quoted}: erst den Dialog schließen, dann erneut scannen.`;
  if (place.taker) return null;
  if (place.view === "packing")
    return `${PREFIX}${quoted}: in dieser Session gibt es nichts zu packen — oben rechts die Session wechseln.`;
  return `${PREFIX}${quoted}: gepackt wird im Packmodus (Strg+3) — dort erneut scannen.`;
}
