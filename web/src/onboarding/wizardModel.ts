// The wizard's steps and the checks it derives from the setup status.
import type { SetupStatus } from "../api";

export const STEPS = [
  { pill: "Willkommen", heading: "Willkommen" },
  { pill: "eBay", heading: "eBay verbinden" },
  { pill: "Drucker", heading: "Drucker" },
  { pill: "Versand", heading: "Versand (Sendcloud)" },
  { pill: "Absender", heading: "Absender" },
  { pill: "Belege", heading: "Belege" },
  { pill: "Fertig", heading: "Fertig" },
] as const;

export const LAST_STEP = STEPS.length - 1;

export function clampStep(step: number): number {
  if (!Number.isFinite(step)) return 0;
  return Math.min(LAST_STEP, Math.max(0, Math.trunc(step)));
}

/** The safety-net printer: jobs go nowhere, so it counts as no printer. */
export const NO_PRINTER = "Nicht_Vorhanden";

export function labelPrinterChosen(status: SetupStatus): boolean {
  return status.printer_item_label !== "" && status.printer_item_label !== NO_PRINTER;
}
