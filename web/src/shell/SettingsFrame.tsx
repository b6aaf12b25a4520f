import { useRef } from "react";
import { EmptyState, useModalFocus } from "../ui";
import { settingsSlot } from "./slots";

// The modal frame of the settings dialog; its body mounts from the settings slot.
export function SettingsFrame({ onClose, dataChanged }: { onClose: () => void; dataChanged: () => void }) {
  const Body = settingsSlot;
  const dialog = useRef<HTMLDivElement>(null);
  useModalFocus(dialog);
  return (
    <div
      data-testid="settings-backdrop"
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/60 backdrop-blur-sm"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        aria-label="Einstellungen"
        className="rise-in flex h-[min(780px,92vh)] w-[min(1120px,96vw)] flex-col overflow-hidden rounded-xl border border-ink-line bg-ink-950 shadow-2xl"
      >
        <div className="flex items-center gap-3 border-b border-ink-line px-5 py-3">
          <span aria-hidden="true" className="text-amber-500">
            ⚙
          </span>
          <h2 className="font-display text-xl font-semibold tracking-wide uppercase">Einstellungen</h2>
          <span className="font-mono text-2xs text-fog-500">Parvello</span>
          <button
            type="button"
            title="Schließen (Esc)"
            aria-label="Einstellungen schließen"
            className="ml-auto rounded-md px-2 py-1 text-fog-300 hover:bg-ink-850 hover:text-fog-100"
            onClick={onClose}
          >
            ✕
          </button>
        </div>
        <div className="flex min-h-0 flex-1 flex-col overflow-auto">
          {Body ? (
            <Body initialCategory="ebay" dataChanged={dataChanged} />
          ) : (
            <EmptyState title="In Vorbereitung" hint="Die Einstellungen folgen in einer der nächsten Versionen." />
          )}
        </div>
      </div>
    </div>
  );
}
