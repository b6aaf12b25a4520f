import { useEffect, useState } from "react";
import { api, type Address, type PackageSize, type SendcloudStatus } from "../api";
import { Button } from "../ui";
import { SecretField, SettingsSection, TextField, type DialogTools } from "./parts";
import { readDecimal, sendcloudStatusText } from "./settingsModel";

export function SendcloudSection({
  status,
  setStatus,
  tools,
}: {
  status: SendcloudStatus | null;
  setStatus: (value: SendcloudStatus) => void;
  tools: DialogTools;
}) {
  const [publicKey, setPublicKey] = useState("");
  const [secret, setSecret] = useState("");
  useEffect(() => setPublicKey(status?.public_key ?? ""), [status]);
  const stored = status?.secret_stored ?? false;

  return (
    <SettingsSection title="Versand (Sendcloud)">
      <p className="text-fog-300">
        API-Keys aus dem Sendcloud-Panel (Einstellungen → Integrationen → API). Der Secret Key wandert in den
        Schlüsselbund. Zum Testen ohne Kosten gibt es die Versandoption „Unstamped letter“.
      </p>
      <p data-testid="sendcloud-status">{`Status: ${sendcloudStatusText(status)}`}</p>
      <TextField placeholder="Public Key" value={publicKey} onChange={setPublicKey} />
      <SecretField
        captioned
        label="Secret Key"
        placeholder={stored ? "Secret Key ist hinterlegt — nur zum Ändern" : "Secret Key"}
        value={secret}
        onChange={setSecret}
      />
      <div className="flex gap-2">
        <Button
          variant="primary"
          disabled={publicKey.trim() === "" || (secret.trim() === "" && !stored)}
          onClick={() =>
            tools.run(async () => {
              setStatus(await api.sendcloudSaveKeys(publicKey, secret === "" ? undefined : secret));
              setSecret("");
              return "Sendcloud-Zugang gespeichert (Secret Key im Schlüsselbund). Jetzt „Verbindung prüfen“.";
            })
          }
        >
          Speichern
        </Button>
        <Button
          disabled={tools.busy || !status?.public_key || !status.secret_stored}
          onClick={() =>
            tools.run(
              async () => {
                setStatus(await api.sendcloudValidate());
                return "Sendcloud-Verbindung funktioniert — Versandoptionen sind abrufbar.";
              },
              { busy: true },
            )
          }
        >
          Verbindung prüfen
        </Button>
      </div>
    </SettingsSection>
  );
}

export type AddressText = Exclude<keyof Address, "street_extra">;
export const ADDRESS_FIELDS: [AddressText, string][] = [
  ["name", "Name *"],
  ["company", "Firma"],
  ["street", "Straße *"],
  ["house_number", "Hausnummer"],
  ["postal_code", "PLZ *"],
  ["city", "Ort *"],
  ["country_code", "Land (DE)"],
  ["email", "E-Mail"],
  ["phone", "Telefon"],
];
// These become none when emptied; the others stay texts.
export const OPTIONAL_ADDRESS_FIELDS: AddressText[] = ["company", "house_number", "email", "phone"];

export function SenderSection({
  address,
  setAddress,
  tools,
}: {
  address: Address | null;
  setAddress: (value: Address) => void;
  tools: DialogTools;
}) {
  const [form, setForm] = useState<Address | null>(address);
  useEffect(() => setForm(address), [address]);
  if (!form) {
    return (
      <SettingsSection title="Absender">
        <p className="text-fog-500">Absenderadresse wird geladen …</p>
      </SettingsSection>
    );
  }
  const put = (key: AddressText, text: string) =>
    setForm({ ...form, [key]: OPTIONAL_ADDRESS_FIELDS.includes(key) && text === "" ? null : text });
  return (
    <SettingsSection title="Absender">
      <div className="grid grid-cols-2 gap-2">
        {ADDRESS_FIELDS.map(([key, placeholder]) => (
          <TextField key={key} placeholder={placeholder} value={form[key] ?? ""} onChange={(text) => put(key, text)} />
        ))}
      </div>
      <div>
        <Button
          variant="primary"
          onClick={() =>
            tools.run(async () => {
              setAddress(await api.saveSenderAddress(form));
              return "Absenderadresse gespeichert.";
            })
          }
        >
          Speichern
        </Button>
      </div>
    </SettingsSection>
  );
}

const EMPTY_ROW = { name: "", length: "", width: "", height: "", weight: "" };
const DIMENSIONS: [keyof typeof EMPTY_ROW, string, string][] = [
  ["length", "L cm", "Länge"],
  ["width", "B cm", "Breite"],
  ["height", "H cm", "Höhe"],
  ["weight", "max kg", "Höchstgewicht"],
];

export function BoxesSection({
  boxes,
  setBoxes,
  tools,
}: {
  boxes: PackageSize[];
  setBoxes: (value: PackageSize[]) => void;
  tools: DialogTools;
}) {
  const [row, setRow] = useState(EMPTY_ROW);
  const change = (action: () => Promise<PackageSize[]>) =>
    tools.run(async () => {
      setBoxes(await action());
    });

  const add = () =>
    tools.run(async () => {
      // Refused here, so the seller sees which field is wrong and nothing is sent.
      for (const [key, , label] of DIMENSIONS) {
        if (readDecimal(row[key]) === null) throw `${label}: „${row[key].trim()}“ ist keine Zahl.`;
      }
      const [length_cm, width_cm, height_cm, max_weight_kg] = DIMENSIONS.map(([key]) => readDecimal(row[key]) as number);
      setBoxes(
        await api.savePackageSize({
          id: null,
          name: row.name,
          length_cm,
          width_cm,
          height_cm,
          max_weight_kg,
          carrier: null,
          service: null,
          active: true,
        }),
      );
      setRow(EMPTY_ROW);
      return "Karton angelegt.";
    });

  return (
    <SettingsSection title="Kartons (Paketvorschlag)">
      <p className="text-fog-300">
        Deine tatsächlichen Kartons — die App schlägt den kleinsten passenden vor (Artikelanzahl + Gewicht). Der Vorschlag
        ist immer überschreibbar.
      </p>
      {boxes.length === 0 ? (
        <div>
          <Button
            onClick={() =>
              tools.run(async () => {
                setBoxes(await api.seedPackageSizes());
                return "Standardkartons angelegt.";
              })
            }
          >
            Standardkartons anlegen
          </Button>
        </div>
      ) : (
        <table className="w-full text-left">
          <thead className="text-fog-500">
            <tr>
              <th>Name</th>
              <th>L × B × H (cm)</th>
              <th>max. kg</th>
              <th>aktiv</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {boxes.map((box, i) => (
              <tr key={box.id ?? `new-${i}`}>
                <td>{box.name}</td>
                <td className="font-mono">{`${box.length_cm} × ${box.width_cm} × ${box.height_cm}`}</td>
                <td className="font-mono">{box.max_weight_kg}</td>
                <td>
                  <input
                    type="checkbox"
                    aria-label={`${box.name} aktiv`}
                    checked={box.active}
                    onChange={(e) => void change(() => api.savePackageSize({ ...box, active: e.target.checked }))}
                  />
                </td>
                <td>
                  <button
                    type="button"
                    className="text-2xs text-fog-300 hover:text-warn-500"
                    onClick={() => {
                      if (box.id !== null) void change(() => api.deletePackageSize(box.id as number));
                    }}
                  >
                    Löschen
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="flex flex-wrap gap-2">
        <TextField className="flex-1" placeholder="Name" value={row.name} onChange={(name) => setRow({ ...row, name })} />
        {DIMENSIONS.map(([key, placeholder]) => (
          <TextField
            key={key}
            className="w-20"
            placeholder={placeholder}
            value={row[key]}
            onChange={(text) => setRow({ ...row, [key]: text })}
          />
        ))}
        <Button disabled={row.name.trim() === ""} onClick={() => void add()}>
          Karton hinzufügen
        </Button>
      </div>
    </SettingsSection>
  );
}
