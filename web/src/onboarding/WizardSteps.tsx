// The bodies of the wizard's seven steps. State and commands live in the wizard; a step
// shows what is done and hands its actions back.
import type { ReactNode } from "react";
import type { Address, AuthLink, DocumentSettings, PrintSettings, SetupStatus } from "../api";
import { SecretField, Select, TextField } from "../settings/parts";
import { printerChoices } from "../settings/settingsModel";
import {
  ADDRESS_FIELDS as SENDER_FIELDS,
  OPTIONAL_ADDRESS_FIELDS,
  type AddressText,
} from "../settings/ShippingSections";
import { Button, SvgPicture } from "../ui";
import { labelPrinterChosen, NO_PRINTER } from "./wizardModel";

export function Heading({ children }: { children: ReactNode }) {
  // Focused when its step opens (not a Tab stop), so the keyboard starts at the step.
  return (
    <h2 tabIndex={-1} className="font-display text-[1.875rem] font-semibold text-fog-100 uppercase outline-none">
      {children}
    </h2>
  );
}

export function CheckRow({ done, label, hint }: { done: boolean; label: string; hint?: string }) {
  return (
    <li className="flex items-baseline gap-2" data-done={done}>
      <span aria-hidden="true" className={done ? "text-ok-500" : "text-fog-500"}>
        {done ? "✓" : "○"}
      </span>
      <span className={done ? "text-fog-100" : "text-fog-300"}>{label}</span>
      {hint && <span className="text-[0.75rem] text-fog-500">{hint}</span>}
    </li>
  );
}

function Checks({ children }: { children: ReactNode }) {
  return (
    <ul aria-label="Stand" className="flex flex-col gap-1">
      {children}
    </ul>
  );
}

function Labelled({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1 text-sm text-fog-300">
      {label}
      {children}
    </label>
  );
}

export function WelcomeStep() {
  return (
    <>
      <Heading>Willkommen</Heading>
      <p className="text-fog-300">
        Parvello druckt für jeden Live-Verkauf sofort ein Etikett mit Laufnummer, gruppiert nach dem Stream alle Käufe je
        Kunde, kauft Versandlabels und erzeugt Belege. In sechs kurzen Schritten ist alles eingerichtet — jeder Schritt
        lässt sich überspringen und später in den Einstellungen nachholen.
      </p>
      <ol className="flex flex-col gap-1 text-fog-100">
        <li>1. eBay-Konto verbinden</li>
        <li>2. Etikettendrucker wählen und Testetikett drucken</li>
        <li>3. Sendcloud-Zugang für Versandlabels</li>
        <li>4. Absenderadresse</li>
        <li>5. Belege (Rechnung/Lieferschein) einstellen</li>
      </ol>
      <p className="text-sm text-fog-500">
        Alle Daten bleiben lokal auf diesem Gerät; Zugangsdaten liegen im Schlüsselbund des Betriebssystems.
      </p>
    </>
  );
}

export interface EbayForm {
  env: string;
  clientId: string;
  certId: string;
  ruName: string;
  relayUrl: string;
}

export function EbayStep({
  status,
  busy,
  form,
  setForm,
  link,
  closeLink,
  codeShown,
  code,
  setCode,
  save,
  startAuth,
  authLink,
  connect,
  copyLink,
}: {
  status: SetupStatus;
  busy: boolean;
  form: EbayForm;
  setForm: (form: EbayForm) => void;
  link: AuthLink | null;
  closeLink: () => void;
  codeShown: boolean;
  code: string;
  setCode: (code: string) => void;
  save: () => void;
  startAuth: () => void;
  authLink: () => void;
  connect: () => void;
  copyLink: (url: string) => void;
}) {
  const put = (fields: Partial<EbayForm>) => setForm({ ...form, ...fields });
  return (
    <>
      <Heading>eBay verbinden</Heading>
      <Checks>
        <CheckRow done={status.ebay_configured} label="Zugangsdaten hinterlegt (App ID, Cert ID, RuName)" />
        <CheckRow
          done={status.ebay_connected}
          label={status.ebay_connected ? `Verbunden: ${status.ebay_account ?? ""}` : "Konto noch nicht verbunden"}
        />
      </Checks>
      {status.mock_enabled && (
        <p className="text-sm text-amber-400">Entwicklung: Mock-Server ist aktiv, der Abgleich liest lokale Testdaten.</p>
      )}
      {!status.ebay_connected && (
        <>
          <p className="text-fog-300">
            Einfach „Bei eBay anmelden" klicken und im Browser zustimmen — die Anmeldung läuft über den
            Parvello-Server. Die Felder darunter braucht nur, wer ein eigenes eBay-Entwickler-Keyset nutzt (Entwickler).
          </p>
          <div className="grid grid-cols-2 items-end gap-2">
            <label className="flex flex-col gap-1">
              <span className="text-xs text-fog-300">Umgebung</span>
              <Select
                label="Umgebung"
                value={form.env}
                onChange={(env) => put({ env })}
                choices={[
                  { value: "production", label: "Produktion" },
                  { value: "sandbox", label: "Sandbox (Entwicklung)" },
                ]}
              />
            </label>
            <TextField placeholder="App ID (Client ID)" value={form.clientId} onChange={(clientId) => put({ clientId })} />
            <SecretField
              captioned
              label="Cert ID"
              placeholder={status.ebay_configured ? "Cert ID hinterlegt — nur zum Ändern" : "Cert ID (Client Secret)"}
              value={form.certId}
              onChange={(certId) => put({ certId })}
            />
            <TextField placeholder="RuName" value={form.ruName} onChange={(ruName) => put({ ruName })} />
            <TextField
              className="col-span-2"
              placeholder="Relay-URL (https://…)"
              value={form.relayUrl}
              onChange={(relayUrl) => put({ relayUrl })}
            />
          </div>
          <div className="flex flex-wrap gap-2">
            <Button disabled={busy || form.clientId.trim() === "" || form.ruName.trim() === ""} onClick={save}>
              Speichern
            </Button>
            <Button variant="primary" disabled={busy} onClick={startAuth}>
              Bei eBay anmelden …
            </Button>
            <Button disabled={busy} onClick={authLink}>
              Anmeldung auf einem anderen Gerät …
            </Button>
          </div>
          {link && (
            <div
              data-testid="auth-link"
              className="flex gap-4 rounded-lg border border-amber-500/40 bg-amber-950/30 p-3"
            >
              <div className="shrink-0 rounded-md bg-white p-2">
                <SvgPicture svg={link.svg} alt="QR-Code der Anmeldung" className="h-40 w-40" />
              </div>
              <div className="flex min-w-0 flex-1 flex-col gap-2 text-sm">
                <p className="font-semibold text-fog-100">Der Kontoinhaber meldet sich auf seinem eigenen Gerät an</p>
                <p className="text-fog-300">
                  {`QR-Code mit dem Handy scannen oder den Link auf dem eigenen Laptop öffnen, dort bei eBay anmelden und auf „Zustimmen" klicken. Diese App verbindet sich danach von selbst. Link ${link.valid_minutes} Minuten gültig.`}
                </p>
                <input
                  readOnly
                  aria-label="Anmelde-Link"
                  className="font-mono text-2xs"
                  value={link.url}
                  onFocus={(e) => e.target.select()}
                />
                <div className="flex gap-2">
                  <Button onClick={() => copyLink(link.url)}>Link kopieren</Button>
                  <Button onClick={closeLink}>Schließen</Button>
                </div>
              </div>
            </div>
          )}
          {codeShown && (
            <div className="flex gap-2">
              <TextField className="flex-1" placeholder="Code aus dem Browser" value={code} onChange={setCode} />
              <Button className="whitespace-nowrap" disabled={busy || code.trim() === ""} onClick={connect}>
                Verbinden
              </Button>
            </div>
          )}
        </>
      )}
    </>
  );
}

export function PrinterStep({
  status,
  busy,
  printers,
  settings,
  setSettings,
  save,
  testLabel,
}: {
  status: SetupStatus;
  busy: boolean;
  printers: string[];
  settings: PrintSettings | null;
  setSettings: (settings: PrintSettings) => void;
  save: () => void;
  testLabel: () => void;
}) {
  const chosen = labelPrinterChosen(status);
  return (
    <>
      <Heading>Drucker</Heading>
      <Checks>
        <CheckRow
          done={chosen}
          label={chosen ? `Etikettendrucker: ${status.printer_item_label}` : "Etikettendrucker wählen"}
          hint={status.printer_item_label === NO_PRINTER ? "Sicherheitsnetz aktiv — Aufträge landen nirgends" : undefined}
        />
        <CheckRow done={status.label_printed_once} label="Ein Etikett wurde erfolgreich gedruckt" />
      </Checks>
      {settings && (
        <div className="grid grid-cols-2 gap-2">
          <Labelled label="Verkaufsetiketten">
            <Select
              label="Verkaufsetiketten"
              value={settings.printer_item_label}
              choices={printerChoices(printers, settings.printer_item_label, "Systemstandard")}
              onChange={(printer_item_label) => setSettings({ ...settings, printer_item_label })}
            />
          </Labelled>
          <Labelled label="A4-Drucker (Packlisten, Belege)">
            {/* Also here a stored printer that is gone stays its own entry, so a save keeps it. */}
            <Select
              label="A4-Drucker (Packlisten, Belege)"
              value={settings.printer_packing_list}
              choices={printerChoices(printers, settings.printer_packing_list, "Systemstandard")}
              onChange={(printer_packing_list) => setSettings({ ...settings, printer_packing_list })}
            />
          </Labelled>
          <Labelled label="Druckweg">
            <Select
              label="Druckweg"
              value={settings.label_mode}
              choices={[
                { value: "pdf", label: "PDF über Systemtreiber (jeder Drucker)" },
                { value: "zpl", label: "ZPL direkt (nur Zebra-kompatibel)" },
              ]}
              onChange={(label_mode) => setSettings({ ...settings, label_mode })}
            />
          </Labelled>
        </div>
      )}
      <div className="flex flex-wrap gap-2">
        <Button disabled={busy || !settings} onClick={save}>
          Speichern
        </Button>
        <Button variant="primary" disabled={busy} onClick={testLabel}>
          Testetikett drucken
        </Button>
      </div>
      <p className="text-sm text-fog-500">
        Etikettengröße (Standard 4×6 Zoll) und Automatik lassen sich unter Einstellungen → Etikettendrucker
        feinjustieren.
      </p>
    </>
  );
}

export function ShippingStep({
  status,
  busy,
  publicKey,
  setPublicKey,
  secretKey,
  setSecretKey,
  save,
  validate,
  seed,
}: {
  status: SetupStatus;
  busy: boolean;
  publicKey: string;
  setPublicKey: (text: string) => void;
  secretKey: string;
  setSecretKey: (text: string) => void;
  save: () => void;
  validate: () => void;
  seed: () => void;
}) {
  return (
    <>
      <Heading>Versand (Sendcloud)</Heading>
      <Checks>
        <CheckRow done={status.sendcloud_keys} label="API-Keys hinterlegt" />
        <CheckRow done={status.sendcloud_validated} label="Verbindung geprüft" />
        <CheckRow
          done={status.cartons > 0}
          label={status.cartons > 0 ? `${status.cartons} Kartons angelegt` : "Kartons für den Paketvorschlag anlegen"}
        />
      </Checks>
      <p className="text-fog-300">
        Sendcloud-Konto (kostenloser Free-Plan) → Einstellungen → Integrationen → API: Public Key und Secret Key. Der
        Secret Key wandert in den Schlüsselbund. Zum Testen ohne Kosten gibt es die Versandoption „Unstamped letter".
      </p>
      <div className="grid grid-cols-2 gap-2">
        <TextField placeholder="Public Key" value={publicKey} onChange={setPublicKey} />
        <SecretField
          captioned
          label="Secret Key"
          placeholder={status.sendcloud_keys ? "Secret Key hinterlegt — nur zum Ändern" : "Secret Key"}
          value={secretKey}
          onChange={setSecretKey}
        />
      </div>
      <div className="flex flex-wrap gap-2">
        <Button disabled={busy || publicKey.trim() === ""} onClick={save}>
          Speichern
        </Button>
        <Button variant="primary" disabled={busy || !status.sendcloud_keys} onClick={validate}>
          Verbindung prüfen
        </Button>
        <Button disabled={busy || status.cartons > 0} onClick={seed}>
          Standardkartons anlegen
        </Button>
      </div>
    </>
  );
}

// The settings' sender fields; the phone says what it is for here.
const ADDRESS_FIELDS = SENDER_FIELDS.map(([key, label]): [AddressText, string] =>
  key === "phone" ? [key, "Telefon (für Abholaufträge)"] : [key, label],
);

export function SenderStep({
  status,
  busy,
  address,
  setAddress,
  save,
}: {
  status: SetupStatus;
  busy: boolean;
  address: Address | null;
  setAddress: (address: Address) => void;
  save: () => void;
}) {
  return (
    <>
      <Heading>Absender</Heading>
      {address && (
        <>
          <Checks>
            <CheckRow
              done={status.sender_ok}
              label="Absenderadresse vollständig"
              hint="steht auf Versandlabels, Abholaufträgen und Belegen"
            />
          </Checks>
          <div className="grid grid-cols-2 gap-2">
            {ADDRESS_FIELDS.map(([key, label]) => (
              <TextField
                key={key}
                placeholder={label}
                value={address[key] ?? ""}
                onChange={(text) => setAddress({ ...address, [key]: OPTIONAL_ADDRESS_FIELDS.includes(key) && text === "" ? null : text })}
              />
            ))}
          </div>
          <div>
            <Button variant="primary" disabled={busy} onClick={save}>
              Speichern
            </Button>
          </div>
        </>
      )}
    </>
  );
}

const TAX_MODES = [
  { value: "", label: "— bitte wählen —" },
  { value: "kleinunternehmer", label: "Kleinunternehmer (§ 19 UStG, keine USt)" },
  { value: "differenz", label: "Differenzbesteuerung (§ 25a UStG)" },
  { value: "regular", label: "Regelbesteuerung (USt wird ausgewiesen)" },
];

export function DocumentsStep({
  status,
  busy,
  settings,
  setSettings,
  save,
}: {
  status: SetupStatus;
  busy: boolean;
  settings: DocumentSettings | null;
  setSettings: (settings: DocumentSettings) => void;
  save: () => void;
}) {
  return (
    <>
      <Heading>Belege</Heading>
      {settings && (
        <>
          <Checks>
            <CheckRow
              done={status.tax_mode !== ""}
              label="Steuermodus gewählt"
              hint="ohne ihn lässt sich keine Rechnung erzeugen"
            />
            <CheckRow
              done={status.tax_number}
              label="Steuernummer eingetragen"
              hint="Rechnungen über 250 € brauchen die Steuernummer oder die USt-IdNr."
            />
          </Checks>
          <Labelled label="Umsatzsteuer auf der Rechnung">
            <Select
              label="Umsatzsteuer auf der Rechnung"
              value={settings.tax_mode}
              choices={TAX_MODES}
              onChange={(tax_mode) => setSettings({ ...settings, tax_mode })}
            />
          </Labelled>
          <div className="grid grid-cols-2 gap-2">
            <TextField
              placeholder="Steuernummer"
              value={settings.tax_number}
              onChange={(tax_number) => setSettings({ ...settings, tax_number })}
            />
            <TextField
              placeholder="USt-IdNr. (optional)"
              value={settings.vat_id}
              onChange={(vat_id) => setSettings({ ...settings, vat_id })}
            />
          </div>
          <textarea
            rows={3}
            aria-label="Fußzeilen"
            placeholder="Fußzeilen: Bankverbindung, Zahlungsziel … (eine Angabe je Zeile)"
            value={settings.footer}
            onChange={(e) => setSettings({ ...settings, footer: e.target.value })}
          />
          <div>
            <Button variant="primary" disabled={busy} onClick={save}>
              Speichern
            </Button>
          </div>
        </>
      )}
    </>
  );
}

export function DoneStep({
  status,
  finish,
  openSettings,
}: {
  status: SetupStatus;
  finish: () => void;
  openSettings: () => void;
}) {
  return (
    <>
      <Heading>Fertig</Heading>
      <Checks>
        <CheckRow done={status.ebay_connected} label="eBay verbunden" />
        <CheckRow
          done={labelPrinterChosen(status) && status.label_printed_once}
          label="Drucker eingerichtet und getestet"
        />
        <CheckRow done={status.sendcloud_validated} label="Sendcloud geprüft" />
        <CheckRow done={status.cartons > 0} label="Kartons angelegt" />
        <CheckRow done={status.sender_ok} label="Absender vollständig" />
        <CheckRow done={status.tax_mode !== ""} label="Steuermodus für Belege" />
      </Checks>
      <p className="text-fog-300">
        Offene Punkte lassen sich jederzeit unter Einstellungen nachholen; der Assistent ist dort erneut startbar.
      </p>
      <div className="flex flex-wrap gap-2">
        <Button variant="primary" onClick={finish}>
          Einrichtung abschließen
        </Button>
        <Button onClick={openSettings}>Zu den Einstellungen</Button>
      </div>
    </>
  );
}
