import { useEffect, useState } from "react";
import { api, type EbayStatus } from "../api";
import { Button } from "../ui";
import { syncNow } from "./EbaySections";
import { inputClass, SettingsSection, type DialogTools } from "./parts";

// Where the repository's fake eBay lives and how a developer starts it on 127.0.0.1:8787.
export const MOCK_TOOL_PLACE = "tests/mock_ebay";
export const MOCK_TOOL_COMMAND = "scripts/mock_ebay.sh";

export function MockServerSection({
  status,
  reloadStatus,
  tools,
}: {
  status: EbayStatus | null;
  reloadStatus: () => Promise<void>;
  tools: DialogTools;
}) {
  const [enabled, setEnabled] = useState(false);
  const [base, setBase] = useState("");
  useEffect(() => {
    if (!status) return;
    setEnabled(status.mock_enabled);
    setBase(status.mock_base);
  }, [status]);

  const apply = () =>
    tools.run(
      async () => {
        await api.ebaySetMock(enabled, base === "" ? undefined : base);
        await reloadStatus();
        tools.dataChanged();
        return enabled
          ? "Mock-Server aktiv — der nächste Abgleich liest vom Mock."
          : "Mock-Server deaktiviert — Abgleich läuft wieder gegen eBay.";
      },
      { busy: true },
    );

  return (
    <SettingsSection title="Entwickler: Mock-Server">
      <p className="text-fog-300">
        {`Lokale Entwicklungsdatenquelle (${MOCK_TOOL_PLACE}), weil die eBay-Sandbox keine echten Bestellungen liefert. Starten mit `}
        <code className="font-mono text-fog-100">{MOCK_TOOL_COMMAND}</code>
        {". Solange aktiv, liest der Abgleich vom Mock statt von eBay; die Daten landen im Konto „Mock-Server\" und verschwinden mit „Testdaten entfernen\"."}
      </p>
      <label className="flex items-center gap-2">
        <input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} />
        Mock-Server verwenden
      </label>
      <div className="flex flex-wrap gap-2">
        <input
          type="text"
          aria-label="Mock-Adresse"
          placeholder="http://127.0.0.1:8787"
          className={`${inputClass} flex-1 font-mono`}
          value={base}
          onChange={(e) => setBase(e.target.value)}
        />
        <Button disabled={tools.busy} onClick={() => void apply()}>
          Übernehmen
        </Button>
        {/* Only once the core has stored the switch, not merely when the box is ticked. */}
        {status?.mock_enabled && (
          <Button disabled={tools.busy} onClick={() => void syncNow(tools, reloadStatus)}>
            Jetzt vom Mock abgleichen
          </Button>
        )}
      </div>
    </SettingsSection>
  );
}

export function TestDataSection({ tools }: { tools: DialogTools }) {
  const withReload = async (request: () => Promise<{ message: string }>) => {
    const { message } = await request();
    tools.dataChanged();
    return message;
  };
  return (
    <SettingsSection title="Testdaten">
      <div className="flex flex-wrap gap-2">
        <Button onClick={() => void tools.run(() => withReload(api.seedDemoData))}>Kleines Set (12 Verkäufe)</Button>
        <Button
          disabled={tools.busy}
          onClick={() => void tools.run(() => withReload(() => api.generateTestData(60, 400)), { busy: true })}
        >
          Stream-Simulation (400 Verkäufe / 60 Kunden)
        </Button>
        <Button onClick={() => void tools.run(() => withReload(api.removeDemoData))}>Testdaten entfernen</Button>
      </div>
    </SettingsSection>
  );
}
