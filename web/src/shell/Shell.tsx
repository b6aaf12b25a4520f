// The page's frame: sidebar, header, banner and notice, the current view, the settings
// dialog over everything, and the onboarding wizard in place of everything while the
// setup is unfinished.
import { Banner, Button, EmptyState } from "../ui";
import { SIGN_IN_REFUSED_ALERT, signInRefused } from "./channels";
import { Header } from "./Header";
import { SettingsFrame } from "./SettingsFrame";
import { Sidebar } from "./Sidebar";
import { sessionFilter } from "./selection";
import { viewSlots, wizardSlot, type ViewProps } from "./slots";
import { useShell, type ShellState } from "./useShell";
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

export function Shell() {
  const shell = useShell();
  if (shell.wizardShown === true) return <Wizard shell={shell} />;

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
        <main className={`flex min-h-0 flex-1 flex-col gap-4 overflow-auto ${packingFullScreen ? "p-3" : "p-6"}`}>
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
    </div>
  );
}
