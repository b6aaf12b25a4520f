import { useEffect, useState } from "react";
import { api, type DocumentSettings } from "../api";
import { Button } from "../ui";
import { inputClass, Select, SettingsSection, TextField, type DialogTools } from "./parts";
import { decimalText, readDecimal } from "./settingsModel";

const TAX_MODES = [
  { value: "", label: "— bitte wählen —" },
  { value: "kleinunternehmer", label: "Kleinunternehmer (§ 19 UStG, keine USt)" },
  { value: "differenz", label: "Differenzbesteuerung (§ 25a UStG, kein USt-Ausweis)" },
  { value: "regular", label: "Regelbesteuerung (Bruttopreise, USt wird ausgewiesen)" },
];

type TextKey = "tax_number" | "vat_id" | "invoice_prefix" | "delivery_note_prefix" | "credit_note_prefix";
const TEXT_FIELDS: [TextKey, string][] = [
  ["tax_number", "Steuernummer"],
  ["vat_id", "USt-IdNr. (optional)"],
  ["invoice_prefix", "Rechnungs-Präfix (RE)"],
  ["delivery_note_prefix", "Lieferschein-Präfix (LS)"],
  ["credit_note_prefix", "Gutschrift-Präfix (GS)"],
];

export function DocumentSection({
  settings,
  setSettings,
  tools,
}: {
  settings: DocumentSettings | null;
  setSettings: (value: DocumentSettings) => void;
  tools: DialogTools;
}) {
  const [form, setForm] = useState<DocumentSettings | null>(settings);
  const [rate, setRate] = useState("");
  useEffect(() => {
    setForm(settings);
    if (settings) setRate(decimalText(settings.tax_rate_percent));
  }, [settings]);

  if (!form) {
    return (
      <SettingsSection title="Rechnung & Lieferschein">
        <p className="text-fog-500">Beleg-Einstellungen werden geladen …</p>
      </SettingsSection>
    );
  }
  const regular = form.tax_mode === "regular";
  const save = () =>
    tools.run(async () => {
      const read = readDecimal(rate);
      // A rate that is no number would be stored as 0 and invoices would show no VAT.
      if (regular && read === null) throw `Steuersatz „${rate.trim()}“ ist keine Zahl — bitte z. B. 19 oder 7,5 eingeben.`;
      const saved = await api.saveDocumentSettings({
        ...form,
        tax_rate_percent: regular ? (read as number) : form.tax_rate_percent,
      });
      setSettings(saved);
      return "Beleg-Einstellungen gespeichert.";
    });

  return (
    <SettingsSection title="Rechnung & Lieferschein">
      <p className="text-fog-300">
        Lokale A4-PDFs mit Firmenkopf aus der Absenderadresse — je Sendung (Versand) oder je Kunde und Session (Nach
        Kunde). Keine Buchhaltung. Nächste Nummern: <span className="font-mono">{form.next_invoice_number}</span>
        {" · "}
        <span className="font-mono">{form.next_delivery_note_number}</span>
        {" · "}
        <span className="font-mono">{form.next_credit_note_number}</span>
      </p>
      <label className="flex flex-col gap-1">
        Umsatzsteuer auf der Rechnung *
        <Select
          label="Umsatzsteuer auf der Rechnung"
          value={form.tax_mode}
          choices={TAX_MODES}
          onChange={(tax_mode) => setForm({ ...form, tax_mode })}
        />
      </label>
      <label className="flex flex-col gap-1">
        Steuersatz % (nur Regelbesteuerung)
        <input
          type="text"
          inputMode="decimal"
          aria-label="Steuersatz"
          className={inputClass}
          disabled={!regular}
          value={rate}
          onChange={(e) => setRate(e.target.value)}
        />
      </label>
      <p className="text-xs text-fog-300">
        Rechnungen über 250 € brauchen die Steuernummer oder die USt-IdNr. — eine von beiden eintragen.
      </p>
      <div className="grid grid-cols-2 gap-2">
        {TEXT_FIELDS.map(([key, placeholder]) => (
          <TextField key={key} placeholder={placeholder} value={form[key]} onChange={(text) => setForm({ ...form, [key]: text })} />
        ))}
      </div>
      <label className="flex flex-col gap-1">
        Fußzeilen (Bankverbindung, Zahlungsziel … — eine Angabe je Zeile)
        <textarea
          rows={3}
          aria-label="Fußzeilen"
          className={inputClass}
          value={form.footer}
          onChange={(e) => setForm({ ...form, footer: e.target.value })}
        />
      </label>
      <div>
        <Button variant="primary" onClick={() => void save()}>
          Speichern
        </Button>
      </div>
    </SettingsSection>
  );
}
