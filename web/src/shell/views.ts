// The six views in sidebar order, with their key numbers (Strg+6 is the settings dialog).
export type ViewId = "live" | "customers" | "packing" | "shipping" | "analytics" | "documents";

export interface ViewEntry {
  id: ViewId;
  label: string;
  icon: string;
  key: string;
}

export const VIEWS: readonly ViewEntry[] = [
  { id: "live", label: "Live-Verlauf", icon: "▶", key: "1" },
  { id: "customers", label: "Nach Kunde", icon: "☰", key: "2" },
  { id: "packing", label: "Packmodus", icon: "▣", key: "3" },
  { id: "shipping", label: "Versand", icon: "➔", key: "4" },
  { id: "analytics", label: "Auswertung", icon: "▤", key: "5" },
  { id: "documents", label: "Belege", icon: "▥", key: "7" },
];

export const SETTINGS_KEY = "6";

export function viewOfKey(key: string): ViewId | null {
  return VIEWS.find((v) => v.key === key)?.id ?? null;
}

export function viewEntry(id: ViewId): ViewEntry {
  return VIEWS.find((v) => v.id === id)!;
}
