// The page's frame: sidebar, header, banner and notice, the current view, the settings
// dialog over everything, and the onboarding wizard in place of everything while the
// setup is unfinished.
import { useEffect, useRef } from "react";
import { Banner, Button, EmptyState } from "../ui";
import { SIGN_IN_REFUSED_ALERT, signInRefused } from "./channels";
import { Header } from "./Header";
import { SettingsFrame } from "./SettingsFrame";
import { Sidebar } from "./Sidebar";
import { sessionFilter } from "./selection";
import { viewSlots, wizardSlot, type ViewProps } from "./slots";
import { useShell, type ShellOptions, type ShellState } from "./useShell";
import { viewEntry } from "./views";

function Wizard({ shell }: { shell: ShellState }) {
  const finished = () => {
    shell.setWizardShown(false);
    shell.dataChanged();
  };
  const openSettings = () => {
    shell.setWizardShown(false);
    shell.openSettings();
    shell.dataChanged();
  };
  const Body = wizardSlot;
  return (
    <main className="app-background flex h-full flex-col overflow-auto">
      {Body ? (
        <Body finished={finished} openSettings={openSettings} />
      ) : (
        <EmptyState title="Willkommen" hint="Der Einrichtungs-Assistent folgt in einer der nächsten Versionen.">
          <Button variant="primary" onClick={finished}>
            Weiter zur App
          </Button>
        </EmptyState>
      )}
    </main>
  );
}

// A scan that no packing view took: over everything, the settings dialog included. The
// assertive region is always there, so every refusal is read out at once, the same words
// twice too.
function ScanRefusal({ refusal, onClose }: { refusal: { text: string; seq: number } | null; onClose: () => void }) {
  return (
    <div
      aria-live="assertive"
      aria-atomic="true"
      data-testid="scan-refusal-region"
      className="pointer-events-none fixed inset-x-0 top-3 z-50 flex justify-center px-4"
    >
      {refusal && (
        <div key={refusal.seq} data-testid="scan-refusal" className="banner banner-error pointer-events-auto max-w-2xl shadow-2xl">
          <span className="min-w-0 flex-1 font-semibold">{refusal.text}</span>
          <button type="button" aria-label="Meldung schließen" className="banner-close" onClick={onClose}>
            ✕
          </button>
        </div>
      )}
    </div>
  );
}

export function Shell(options: ShellOptions = {}) {
  const shell = useShell(options);
  // Once the wizard is done the keyboard lands in the main view, not on nothing.
  const main = useRef<HTMLElement>(null);
  const wizardBefore = useRef(shell.wizardShown);
  useEffect(() => {
    if (wizardBefore.current === true && shell.wizardShown === false) main.current?.focus();
    wizardBefore.current = shell.wizardShown;
  }, [shell.wizardShown]);
  const refusal = <ScanRefusal refusal={shell.scanRefused} onClose={shell.clearScanRefused} />;
  if (shell.wizardShown === true)
    return (
      <>
        <Wizard shell={shell} />
        {refusal}
      </>
    );

  const entry = viewEntry(shell.view);
  const packingFullScreen = shell.fullScreen && shell.view === "packing";
  const props: ViewProps = {
    orders: shell.orders,
    customerGroups: shell.customerGroups,
    shipments: shell.shipments,
    analytics: shell.analytics,
    queue: shell.queue,
    sessions: shell.sessions,
    selection: shell.selection,
    sessionFilter: sessionFilter(shell.selection),
    search: shell.search,
    fullScreen: shell.fullScreen,
    toggleFullScreen: shell.toggleFullScreen,
    dataChanged: shell.dataChanged,
    runAction: shell.runAction,
    notice: shell.showNotice,
    error: shell.showError,
    clearError: shell.clearError,
    tones: shell.tones,
    takeScans: shell.takeScans,
    saleNews: shell.saleNews,
  };
  const View = viewSlots[shell.view];

  return (
    <div className="app-background flex h-full">
      {!packingFullScreen && (
        <Sidebar
          view={shell.view}
          onView={shell.setView}
          settingsOpen={shell.settingsOpen}
          onSettings={shell.openSettings}
          channels={shell.channels}
        />
      )}
      <div className="flex min-w-0 flex-1 flex-col">
        {!packingFullScreen && (
          <Header
            title={entry.label}
            showSearch={shell.view === "live" || shell.view === "customers"}
            search={shell.search}
            onSearch={shell.setSearch}
            sessions={shell.sessions}
            orders={shell.orders}
            selection={shell.selection}
            onSelect={shell.setSelection}
          />
        )}
        <main
          ref={main}
          tabIndex={-1}
          aria-label={entry.label}
          className={`flex min-h-0 flex-1 flex-col gap-4 overflow-auto outline-none ${packingFullScreen ? "p-3" : "p-6 short:p-4"}`}
        >
          {signInRefused(shell.channels) && (
            <Banner tone="error">
              <span className="flex flex-wrap items-center gap-3">
                <span>{SIGN_IN_REFUSED_ALERT}</span>
                <Button onClick={shell.openSettings}>eBay-Einstellungen öffnen</Button>
              </span>
            </Banner>
          )}
          {shell.error && <Banner tone="error">{shell.error}</Banner>}
          {shell.notice && (
            <Banner tone="success" onClose={shell.clearNotice}>
              {shell.notice}
            </Banner>
          )}
          {View ? <View {...props} /> : <EmptyState title="In Vorbereitung" hint="Diese Ansicht folgt in einer der nächsten Versionen." />}
        </main>
      </div>
      {shell.settingsOpen && (
        <SettingsFrame key={shell.settingsOpenings} onClose={shell.closeSettings} dataChanged={shell.dataChanged} />
      )}
      {refusal}
    </div>
  );
}
