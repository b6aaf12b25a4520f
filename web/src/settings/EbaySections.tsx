import { useEffect, useRef, useState } from "react";
import { api, type AuthLink, type EbayStatus, type SyncSettings } from "../api";
import { formatDateTime, parseDbTime } from "../format";
import { Button, copyText, SvgPicture } from "../ui";
import { inputClass, SecretField, Select, SettingsSection, TextField, type DialogTools } from "./parts";
import { pushStateText, readInterval, relayStatusText } from "./settingsModel";
import { useEbayConnectEvents } from "./useEbayConnectEvents";

const CONNECTED = "eBay-Konto verbunden! Der Abgleich startet automatisch.";
export const SIGN_IN_REFUSED_SECTION =
  "Anmeldung von eBay abgelehnt: Die Verbindung ist abgelaufen oder wurde widerrufen (z. B. nach einer Passwortänderung). Bitte unten neu bei eBay anmelden — bis dahin kommen keine Verkäufe an.";
const ENDING_WARN_DAYS = 14;

/** The warning 14 days before the sign-in's refresh token ends; null otherwise. */
export function refreshEndingText(status: EbayStatus | null, now: Date = new Date()): string | null {
  if (!status?.connected || !status.refresh_token_expires_at) return null;
  const ends = parseDbTime(status.refresh_token_expires_at);
  if (Number.isNaN(ends.getTime())) return null;
  if (ends.getTime() - now.getTime() > ENDING_WARN_DAYS * 24 * 3600 * 1000) return null;
  const day = new Intl.DateTimeFormat("de-DE", { day: "2-digit", month: "2-digit", year: "numeric" }).format(ends);
  return ends.getTime() <= now.getTime()
    ? `Die eBay-Anmeldung ist am ${day} abgelaufen — bitte trennen und neu bei eBay anmelden.`
    : `Die eBay-Anmeldung läuft am ${day} ab — bitte vorher trennen und neu bei eBay anmelden, sonst kommen danach keine Verkäufe mehr an.`;
}
const PUSH_RELOAD_MS = 1_500;

export function EbayAccountSection({
  status,
  reloadStatus,
  tools,
}: {
  status: EbayStatus | null;
  reloadStatus: () => Promise<void>;
  tools: DialogTools;
}) {
  const { busy, run } = tools;
  const [env, setEnv] = useState("production");
  const [clientId, setClientId] = useState("");
  const [ruName, setRuName] = useState("");
  const [relayUrl, setRelayUrl] = useState("");
  const [certId, setCertId] = useState("");
  const [code, setCode] = useState("");
  const [codeRow, setCodeRow] = useState(false);
  const [link, setLink] = useState<AuthLink | null>(null);

  // Every loaded status overwrites the form, as the core holds it.
  useEffect(() => {
    if (!status) return;
    setEnv(status.env);
    setClientId(status.client_id ?? "");
    setRuName(status.ru_name ?? "");
    setRelayUrl(status.relay_url ?? "");
  }, [status]);

  useEbayConnectEvents(() => {
    setLink(null);
    setCodeRow(false);
    setCode("");
    tools.notice(CONNECTED);
    void reloadStatus();
    tools.dataChanged();
  }, tools.error);

  const ending = refreshEndingText(status);
  if (status?.connected && !status.sign_in_refused) {
    return (
      <SettingsSection title="eBay-Konto">
        <p className="text-ok-500">{`Verbunden: ${status.account_name ?? ""} (${status.marketplace})`}</p>
        {status.mock_enabled && (
          <p data-testid="ebay-mock-note" className="text-fog-300">
            {`Mock-Modus: Verkäufe kommen vom Mock-Server ${status.mock_base}, ohne Anmeldung bei eBay. Für ein echtes eBay-Konto den Mock-Modus unter „Entwickler“ ausschalten.`}
          </p>
        )}
        {ending && (
          <p role="status" className="font-semibold text-warn-500">
            {ending}
          </p>
        )}
        <p>{`Letzter Abgleich: ${status.last_sync_at ? formatDateTime(status.last_sync_at) : "noch keiner"}`}</p>
        <div className="flex gap-2">
          <Button disabled={busy} onClick={() => void syncNow(tools, reloadStatus)}>
            Jetzt synchronisieren
          </Button>
          {!status.mock_enabled && (
          <Button
            disabled={busy}
            onClick={() =>
              run(async () => {
                await api.ebayDisconnect();
                await reloadStatus();
                return "eBay-Konto getrennt.";
              })
            }
          >
            Trennen
          </Button>
          )}
        </div>
      </SettingsSection>
    );
  }

  const copyLink = (url: string) => {
    const writing = copyText(url);
    void run(async () => {
      await writing;
      return "Link kopiert — z. B. per WhatsApp an den Kontoinhaber schicken.";
    });
  };

  return (
    <SettingsSection title="eBay-Konto">
      {status?.sign_in_refused && (
        <p role="alert" className="rounded-md border border-warn-500/30 bg-warn-950 px-3 py-2 font-semibold text-warn-500">
          {SIGN_IN_REFUSED_SECTION}
        </p>
      )}
      <p className="text-fog-300">
        Normalfall: Felder leer lassen und direkt „Bei eBay anmelden" klicken — die Anmeldung läuft über den
        Parvello-Server, du brauchst keine Entwickler-Zugangsdaten. Die Felder sind nur für ein eigenes eBay-Keyset
        (Entwickler); eine Cert ID wandert in den Schlüsselbund, nie in die Datenbank.
      </p>
      <div className="field-row flex items-end gap-2">
        <label className="flex shrink-0 flex-col gap-1">
          <span className="text-xs text-fog-300">Umgebung</span>
          <Select
            label="Umgebung"
            value={env}
            onChange={setEnv}
            choices={[
              { value: "sandbox", label: "Sandbox (Entwicklung)" },
              { value: "production", label: "Produktion" },
            ]}
          />
        </label>
        <TextField
          className="flex-1"
          placeholder="App ID (Client ID) — optional, Standard: Parvello"
          value={clientId}
          onChange={setClientId}
        />
      </div>
      <SecretField
        captioned
        label="Cert ID"
        placeholder={
          status?.cert_stored
            ? "Cert ID ist im Schlüsselbund hinterlegt — nur zum Ändern ausfüllen"
            : "Cert ID (Client Secret) — optional, sonst Anmeldung über den Server"
        }
        value={certId}
        onChange={setCertId}
      />
      <div className="flex gap-2">
        <TextField className="flex-1" placeholder="RuName — optional, Standard: Parvello" value={ruName} onChange={setRuName} />
        <TextField className="flex-1" placeholder="Relay-URL (https://…)" value={relayUrl} onChange={setRelayUrl} />
      </div>
      <div className="flex flex-wrap gap-2">
        <Button
          variant="primary"
          disabled={busy || clientId.trim() === "" || ruName.trim() === ""}
          onClick={() =>
            run(async () => {
              await api.ebaySaveConfig({
                env,
                clientId,
                ruName,
                relayUrl: relayUrl === "" ? undefined : relayUrl,
                certId: certId === "" ? undefined : certId,
              });
              setCertId("");
              await reloadStatus();
              return "eBay-Konfiguration gespeichert.";
            })
          }
        >
          Konfiguration speichern
        </Button>
        <Button
          disabled={busy}
          onClick={() =>
            run(async () => {
              await api.ebayStartAuth();
              setCodeRow(true);
              return "Anmeldeseite im Browser geöffnet. Nach der Zustimmung den angezeigten Code unten einfügen (5 Minuten gültig).";
            })
          }
        >
          Bei eBay anmelden …
        </Button>
        <Button
          disabled={busy}
          title="Der Kontoinhaber meldet sich auf seinem eigenen Gerät an — kein Passwort auf diesem Rechner"
          onClick={() =>
            run(async () => {
              setLink(await api.ebayAuthLink());
              setCodeRow(false);
            })
          }
        >
          Anmeldung auf einem anderen Gerät …
        </Button>
      </div>
      {link && (
        <div data-testid="auth-link" className="flex gap-4 rounded-lg border border-ink-line p-3">
          <div className="shrink-0 rounded-md bg-white p-2">
            <SvgPicture svg={link.svg} alt="QR-Code der Anmeldung" className="h-40 w-40" />
          </div>
          <div className="flex min-w-0 flex-1 flex-col gap-2">
            <h4 className="font-semibold">Der Kontoinhaber meldet sich auf seinem eigenen Gerät an</h4>
            <p className="text-fog-300">
              {`QR-Code mit dem Handy scannen oder den Link auf dem eigenen Laptop öffnen, dort bei eBay anmelden und auf „Zustimmen" klicken. Diese App verbindet sich danach von selbst — hier muss niemand ein Passwort eingeben. Link ${link.valid_minutes} Minuten gültig.`}
            </p>
            <input
              readOnly
              aria-label="Anmelde-Link"
              className={`${inputClass} font-mono`}
              value={link.url}
              onFocus={(e) => e.target.select()}
            />
            <div className="flex gap-2">
              <Button onClick={() => copyLink(link.url)}>Link kopieren</Button>
              <Button onClick={() => setLink(null)}>Schließen</Button>
            </div>
          </div>
        </div>
      )}
      {codeRow && (
        <div className="flex gap-2">
          <TextField className="flex-1" placeholder="Code aus dem Browser-Fenster" value={code} onChange={setCode} />
          <Button
            variant="primary"
            disabled={busy || code.trim() === ""}
            onClick={() =>
              run(
                async () => {
                  await api.ebayConnect(code);
                  setCode("");
                  setCodeRow(false);
                  await reloadStatus();
                  tools.dataChanged();
                  return CONNECTED;
                },
                { busy: true },
              )
            }
          >
            Verbinden
          </Button>
        </div>
      )}
    </SettingsSection>
  );
}

/** "Jetzt synchronisieren"; the developer tools run the same. */
export function syncNow(tools: DialogTools, reloadStatus: () => Promise<void>) {
  return tools.run(
    async () => {
      const stats = await api.syncNow();
      tools.dataChanged();
      await reloadStatus();
      return `Abgleich fertig: ${stats.new_orders} neue Bestellungen, ${stats.updated_orders} aktualisiert.`;
    },
    { busy: true },
  );
}

const TRIGGERS = [
  { value: "poll", label: "Polling — getOrders im Intervall" },
  { value: "push", label: "Push — Relay (SSE) + Polling als Sicherheitsnetz" },
  { value: "batch", label: "Batch — sammeln, gesammelt drucken" },
  { value: "manual", label: "Manuell — nur auf Knopfdruck" },
];

export function SyncSection({
  sync,
  setSync,
  tools,
}: {
  sync: SyncSettings | null;
  setSync: (value: SyncSettings) => void;
  tools: DialogTools;
}) {
  const [trigger, setTrigger] = useState("poll");
  const [active, setActive] = useState("");
  const [idle, setIdle] = useState("");
  const [token, setToken] = useState("");

  useEffect(() => {
    if (!sync) return;
    setTrigger(sync.trigger_mode);
    setActive(String(sync.interval_active_secs));
    setIdle(String(sync.interval_idle_secs));
  }, [sync]);

  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  if (!sync) {
    return (
      <SettingsSection title="Abgleich & Push">
        <p className="text-fog-500">Abgleich-Einstellungen werden geladen …</p>
      </SettingsSection>
    );
  }
  const push = pushStateText(sync);
  const pushTone = push.tone === "ok" ? "text-ok-500" : push.tone === "warn" ? "text-warn-500" : "";

  return (
    <SettingsSection title="Abgleich & Push">
      <p className="text-fog-300">
        Wie die App von neuen Verkäufen erfährt. <b>Push</b> hält eine Verbindung zum Relay (
        {sync.relay_url ?? "Relay-URL fehlt"}) und lädt bei jeder eBay-Benachrichtigung sofort nach — Polling läuft dann
        nur noch gedrosselt als Sicherheitsnetz. Die Latenz beider Wege siehst du unter Auswertung.
      </p>
      <label className="flex flex-col gap-1">
        Auslöser
        <Select label="Auslöser" value={trigger} onChange={setTrigger} choices={TRIGGERS} />
      </label>
      <div className="grid grid-cols-2 gap-2">
        {(
          [
            ["Intervall aktiv (s, während eines Streams)", "Intervall aktiv", active, setActive],
            ["Intervall Ruhe (s, sonst / Push-Sicherheitsnetz)", "Intervall Ruhe", idle, setIdle],
          ] as const
        ).map(([caption, name, value, set]) => (
          <label key={name} className="flex flex-col gap-1">
            {caption}
            <input
              inputMode="numeric"
              aria-label={name}
              className={inputClass}
              value={value}
              onChange={(e) => set(e.target.value)}
            />
          </label>
        ))}
      </div>
      <p className="rounded-md border border-ink-line p-2 text-fog-300">{relayStatusText(sync)}</p>
      <label className="flex flex-col gap-1">
        {`Betreiber-Token (nur für den Betrieb des Servers, Kunden lassen das Feld leer${sync.relay_token_stored ? " — hinterlegt" : ""})`}
        <SecretField
          label="Betreiber-Token"
          placeholder={sync.relay_token_stored ? "••••••••" : "admin_token"}
          value={token}
          onChange={setToken}
        />
      </label>
      <div className="flex gap-2">
        <Button
          variant="primary"
          onClick={() =>
            tools.run(async () => {
              const saved = await api.saveSyncSettings({
                trigger_mode: trigger,
                interval_active_secs: readInterval(active),
                interval_idle_secs: readInterval(idle),
                ...(token === "" ? {} : { relay_token: token }),
              });
              setSync(saved);
              setToken("");
              return saved.trigger_mode === "push"
                ? "Gespeichert — Push verbindet sich jetzt mit dem Relay."
                : "Abgleich-Einstellungen gespeichert.";
            })
          }
        >
          Speichern
        </Button>
        <Button
          title="Testereignis über den Relay schicken"
          disabled={tools.busy || trigger !== "push"}
          onClick={() =>
            tools.run(
              async () => {
                const text = await api.pushTest();
                clearTimeout(timer.current);
                timer.current = setTimeout(() => {
                  api.getSyncSettings().then(setSync, () => undefined);
                }, PUSH_RELOAD_MS);
                return text;
              },
              { busy: true },
            )
          }
        >
          Push testen
        </Button>
      </div>
      <p>
        {"Push: "}
        <span className={pushTone}>{push.text}</span>
        {sync.push_last_event_at ? ` · letztes Ereignis ${sync.push_last_event_at} UTC` : ""}
      </p>
    </SettingsSection>
  );
}
