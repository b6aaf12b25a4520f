// Where the views, the settings dialog body and the onboarding wizard mount into the shell.
// A view registers with one line in `viewSlots` (plus its import), e.g.
//   live: LiveView,
// Until then its slot shows an empty state. Every view receives the same `ViewProps`
// and takes what it needs.
import type { ComponentType } from "react";
import { AnalyticsView as AnalyticsScreen } from "../analytics/AnalyticsView";
import { CustomerView } from "../customer/CustomerView";
import { DocumentsView } from "../documents/DocumentsView";
import { LiveView } from "../live/LiveView";
import { OnboardingWizard } from "../onboarding/OnboardingWizard";
import { PackingView } from "../packing/PackingView";
import { SettingsDialog } from "../settings/SettingsDialog";
import { ShippingView } from "../shipping/ShippingView";
import type { TonePlayer } from "../packing/tones";
import type { AnalyticsView, CustomerGroupView, OrderView, QueueStats, SessionView, ShipmentView } from "../api";
import type { Selection } from "./selection";
import type { ViewId } from "./views";

export interface ViewProps {
  orders: OrderView[];
  customerGroups: CustomerGroupView[];
  shipments: ShipmentView[];
  analytics: AnalyticsView | null;
  queue: QueueStats | null;
  sessions: SessionView[];
  selection: Selection;
  /** The "sessionId" to send: null means all sessions. */
  sessionFilter: number | null;
  /** The header's search text (live and customer view). */
  search: string;
  /** Packing full-screen; only the packing view toggles it. */
  fullScreen: boolean;
  toggleFullScreen: () => void;
  /** Re-reads everything the shell shows. */
  dataChanged: () => void;
  /**
   * Runs a seller's action: clears the error banner, runs it, shows the text it yields as
   * the notice or its failure in the error banner, then reloads.
   */
  runAction: (action: () => Promise<string | null | undefined | void>) => Promise<void>;
  /** Clears the error banner and shows the notice. */
  notice: (text: string) => void;
  /** Shows the value's text in the error banner (and logs it). */
  error: (value: unknown) => void;
  /** Clears the error banner, as every action does when it starts. */
  clearError: () => void;
  /** The window's one audio output for the scan tones. */
  tones: TonePlayer;
  /**
   * Takes over the scans typed outside the scan field (the packing view, while it can judge
   * them); returns the function that gives them back.
   */
  takeScans: (taker: (code: string) => void) => () => void;
  /** What a screen reader last heard about new sales; empty before any. */
  saleNews: string;
}

export interface SettingsProps {
  /** The category the dialog opens at. */
  initialCategory: "ebay";
  dataChanged: () => void;
}

export interface WizardProps {
  finished: () => void;
  openSettings: () => void;
}

export const viewSlots: Partial<Record<ViewId, ComponentType<ViewProps>>> = {
  live: LiveView,
  customers: CustomerView,
  packing: PackingView,
  shipping: ShippingView,
  analytics: AnalyticsScreen,
  documents: DocumentsView,
};

export const settingsSlot: ComponentType<SettingsProps> | null = SettingsDialog;

export const wizardSlot: ComponentType<WizardProps> | null = OnboardingWizard;
