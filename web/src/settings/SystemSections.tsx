import { useState } from "react";
import { api, checkForUpdate, installUpdate, PRODUCT_SERVICE_BASE, restartNow, type UpdateInfo } from "../api";
import { Button } from "../ui";
import { SettingsSection, type DialogTools } from "./parts";
import { diagnosticsNotice, hostOf, updateOfferText } from "./settingsModel";

export function UpdatesSection({ version, tools }: { version: string | null; tools: DialogTools }) {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [answered, setAnswered] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  // What the restart after the installation still waits for.
  const [waiting, setWaiting] = useState<string | null>(null);

  const check = () =>
    tools.run(
      async () => {
        const { current, update: found } = await checkForUpdate();
        setUpdate(found);
        setAnswered(true);
        return found ? `Update ${found.version} verfügbar.` : `Version ${current} ist aktuell.`;
      },
      { busy: true },
    );

  const install = async (held: UpdateInfo) => {
    setInstalling(true);
    setPercent(null);
    tools.notice("Update wird heruntergeladen und installiert — die App startet danach neu.");
    try {
      // On success the application restarts and this dialog ends with it.
      await installUpdate(held, setPercent, setWaiting);
    } catch (failure) {
      tools.error(failure);
      setInstalling(false);
      setWaiting(null);
    }
  };

  return (
    <SettingsSection title="Updates">
      <p>
        {"Installierte Version: "}
        <span className="font-mono">{version ?? "…"}</span>
        {answered && !update && <span className="ml-2 text-ok-500">— aktuell</span>}
      </p>
      {update && (
        <div data-testid="update-offer" className="rounded-md border border-amber-500/30 bg-amber-950 p-3 text-amber-400">
          <p className="font-semibold">{updateOfferText(update)}</p>
          {update.body && <p className="mt-1 whitespace-pre-line text-fog-300">{update.body}</p>}
          {installing && percent !== null && <p className="mt-1 font-mono">{`Download ${percent} %`}</p>}
        </div>
      )}
      {waiting && (
        <div className="rounded-md border border-amber-500/30 bg-amber-950 p-3 text-amber-400">
          <p role="status">{waiting}</p>
          <p className="mt-1 text-2xs text-fog-300">
            Ein jetzt abgebrochener Labelkauf wird beim nächsten Start fortgesetzt.
          </p>
          <Button className="mt-2" onClick={() => void tools.run(restartNow)}>
            Trotzdem jetzt neu starten
          </Button>
        </div>
      )}
      <div className="flex flex-wrap gap-2">
        <Button disabled={tools.busy || installing} onClick={() => void check()}>
          Nach Updates suchen
        </Button>
        {update && (
          <Button variant="primary" disabled={installing} onClick={() => void install(update)}>
            Jetzt installieren und neu starten
          </Button>
        )}
      </div>
      <p className="text-2xs text-fog-500">
        {`Updates kommen signiert vom Relay (${hostOf(PRODUCT_SERVICE_BASE)}); die Signatur wird vor der Installation geprüft. Beim Start prüft die App einmal automatisch.`}
      </p>
    </SettingsSection>
  );
}

export function SupportSection({ tools }: { tools: DialogTools }) {
  const [lines, setLines] = useState<string[] | null>(null);
  const [logPath, setLogPath] = useState<string | null>(null);

  const exportPackage = () =>
    tools.run(
      async () => {
        const result = await api.exportDiagnostics();
        tools.notice(diagnosticsNotice(result));
        // A failure to show the file replaces the notice with its error.
        await api.revealPath(result.path);
      },
      { busy: true },
    );

  const showLog = () =>
    tools.run(async () => {
      setLines(await api.recentLog(80));
      setLogPath(await api.logPath());
    });

  return (
    <SettingsSection title="Support & Diagnose">
      <p className="text-fog-300">
        Das Diagnose-Paket (ZIP) enthält Protokoll, App-/Systemzustand, Einstellungen mit maskierten Zugangsdaten,
        Druckqueue und Datenbankschema — keine Käuferdaten, keine Passwörter oder Keys. Für Support-Anfragen anhängen.
      </p>
      <div className="flex flex-wrap gap-2">
        <Button disabled={tools.busy} onClick={() => void exportPackage()}>
          Diagnose-Paket erstellen
        </Button>
        <Button onClick={() => void showLog()}>{lines ? "Protokoll aktualisieren" : "Protokoll anzeigen"}</Button>
        {logPath && (
          <Button onClick={() => void tools.run(() => api.revealPath(logPath))}>Logdatei im Dateimanager</Button>
        )}
      </div>
      {lines && (
        <div
          role="log"
          aria-label="Protokoll"
          className="max-h-64 overflow-auto rounded-md border border-ink-line bg-ink-950 p-2 font-mono text-2xs text-fog-300"
        >
          {lines.length === 0 ? (
            <p>Noch keine Einträge.</p>
          ) : (
            lines.map((line, i) => (
              <div key={i} className="whitespace-pre-wrap break-all">
                {line}
              </div>
            ))
          )}
        </div>
      )}
    </SettingsSection>
  );
}
