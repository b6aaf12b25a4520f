import { useEffect, useRef, useState } from "react";
import { api, type PrintSettings, type QueueStats } from "../api";
import { Button } from "../ui";
import { inputClass, Select, SettingsSection, type DialogTools } from "./parts";
import { decimalText, printerChoices, readDecimal } from "./settingsModel";

const QUEUE_REFRESH_MS = 2_500;

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <>
      <span className="self-center text-fog-300">{label}</span>
      <div className="flex items-center gap-2">{children}</div>
    </>
  );
}

export function PrinterSection({
  settings,
  printers,
  queue,
  setQueue,
  triggerMode,
  tools,
}: {
  settings: PrintSettings | null;
  printers: string[];
  queue: QueueStats | null;
  setQueue: (value: QueueStats) => void;
  // The saved trigger: under "manual" no label prints by itself, whatever the box says.
  triggerMode: string | null;
  tools: DialogTools;
}) {
  const [form, setForm] = useState<PrintSettings | null>(settings);
  const [width, setWidth] = useState("");
  const [height, setHeight] = useState("");
  useEffect(() => {
    setForm(settings);
    if (settings) {
      setWidth(decimalText(settings.label_width_mm));
      setHeight(decimalText(settings.label_height_mm));
    }
  }, [settings]);

  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  if (!form) {
    return (
      <SettingsSection title="Etikettendrucker">
        <p className="text-fog-500">Druckeinstellungen werden geladen …</p>
      </SettingsSection>
    );
  }
  const put = (fields: Partial<PrintSettings>) => setForm({ ...form, ...fields });
  // Sizes are written with a comma, as the hint shows them; a text that is no number is refused.
  const size = (text: string) => {
    const read = readDecimal(text);
    if (read === null) throw `Etikettengröße „${text.trim()}“ ist keine Zahl — bitte z. B. 62 oder 101,6 eingeben.`;
    return read;
  };
  const current = (): PrintSettings => ({ ...form, label_width_mm: size(width), label_height_mm: size(height) });
  const manual = triggerMode === "manual";
  const reloadQueue = () => api.printQueueStats().then(setQueue, () => undefined);

  return (
    <SettingsSection title="Etikettendrucker">
      <div className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2">
        <Row label="Verkaufsetiketten">
          <Select
            label="Verkaufsetiketten"
            value={form.printer_item_label}
            choices={printerChoices(printers, form.printer_item_label, "Systemstandard")}
            onChange={(v) => put({ printer_item_label: v })}
          />
        </Row>
        <Row label="Versandlabels">
          <Select
            label="Versandlabels"
            title="Leer = Versandlabels in Originalgröße auf den A4-Drucker. Nur einen Drucker wählen, der 100 × 150 mm bzw. A6 drucken kann (kein 62-mm-Drucker)."
            value={form.printer_shipping_label}
            choices={printerChoices(printers, form.printer_shipping_label, "A4-Drucker (Originalgröße auf A4)")}
            onChange={(v) => put({ printer_shipping_label: v })}
          />
        </Row>
        <Row label="A4-Drucker (Packlisten)">
          <Select
            label="A4-Drucker (Packlisten)"
            value={form.printer_packing_list}
            choices={printerChoices(printers, form.printer_packing_list, "Systemstandard")}
            onChange={(v) => put({ printer_packing_list: v })}
          />
        </Row>
        <Row label="Druckweg">
          <Select
            label="Druckweg"
            value={form.label_mode}
            choices={[
              { value: "pdf", label: "PDF über Systemtreiber (jeder Drucker)" },
              { value: "zpl", label: "ZPL-Direktdruck (nur Zebra-kompatibel)" },
            ]}
            onChange={(v) => put({ label_mode: v })}
          />
        </Row>
        <Row label="Druckkopf-Auflösung">
          <Select
            label="Druckkopf-Auflösung"
            value={String(form.zpl_dpi === 300 ? 300 : 203)}
            choices={[
              { value: "203", label: "203 dpi" },
              { value: "300", label: "300 dpi" },
            ]}
            onChange={(v) => put({ zpl_dpi: v === "300" ? 300 : 203 })}
          />
          <span className="text-2xs text-fog-500">
            für ZPL: steht auf dem Typenschild des Druckers (8 bzw. 12 Punkte/mm). ZPL-Versandlabels von Sendcloud sind
            für 203 dpi gemacht und werden auf einem 300-dpi-Drucker in Originalgröße umgerechnet.
          </span>
        </Row>
        <Row label="Etikettengröße">
          <input
            type="text"
            inputMode="decimal"
            aria-label="Etikettenbreite"
            className={`${inputClass} w-24`}
            value={width}
            onChange={(e) => setWidth(e.target.value)}
          />
          ×
          <input
            type="text"
            inputMode="decimal"
            aria-label="Etikettenhöhe"
            className={`${inputClass} w-24`}
            value={height}
            onChange={(e) => setHeight(e.target.value)}
          />
          <span className="text-2xs text-fog-500">
            mm — Breite × Höhe der Rolle, z. B. 62 × 40 oder 62 × 29 (62er-Rolle), 29 × 62 (29er-Rolle, gedreht); 4 × 6
            Zoll = 101,6 × 152,4
          </span>
        </Row>
        <Row label="Automatik">
          <div className="flex flex-col gap-1">
            <label className={`flex items-center gap-2 ${manual ? "opacity-60" : ""}`}>
              <input
                type="checkbox"
                disabled={manual}
                checked={form.auto_print_labels && !manual}
                onChange={(e) => put({ auto_print_labels: e.target.checked })}
              />
              Etikett sofort drucken, wenn ein Verkauf erkannt wird
            </label>
            {manual && (
              <span data-testid="auto-print-manual" className="text-xs text-amber-400">
                Auslöser „Manuell“: Es wird kein Etikett von selbst gedruckt — in Live „Alle nicht gedruckten jetzt
                drucken“ wählen oder den Auslöser unter „eBay“ → „Abgleich & Push“ ändern.
              </span>
            )}
          </div>
        </Row>
        <Row label="Lieferschein beim Packabschluss">
          <Select
            label="Lieferschein beim Packabschluss"
            value={form.delivery_note_auto}
            choices={[
              { value: "off", label: "aus — Lieferschein nur manuell (Versand / Nach Kunde)" },
              { value: "create", label: "Lieferschein als PDF erzeugen" },
              { value: "print", label: "Lieferschein erzeugen und auf dem A4-Drucker drucken" },
            ]}
            onChange={(v) => put({ delivery_note_auto: v })}
          />
        </Row>
      </div>
      <div className="flex gap-2">
        <Button
          variant="primary"
          onClick={() =>
            tools.run(async () => {
              const saved = await api.savePrintSettings(current());
              setForm(saved);
              setWidth(decimalText(saved.label_width_mm));
              setHeight(decimalText(saved.label_height_mm));
              return "Druckeinstellungen gespeichert.";
            })
          }
        >
          Speichern
        </Button>
        <Button
          onClick={() =>
            tools.run(async () => {
              // The test label prints with what the form shows; a rejected save queues nothing.
              await api.savePrintSettings(current());
              await api.printTestLabel();
              clearTimeout(timer.current);
              timer.current = setTimeout(() => void reloadQueue(), QUEUE_REFRESH_MS);
              return "Testetikett in die Druckqueue gestellt — es wird gleich gedruckt.";
            })
          }
        >
          Testetikett drucken
        </Button>
        {queue && queue.failed > 0 && (
          <Button
            onClick={() =>
              tools.run(async () => {
                const removed = await api.clearFailedPrintJobs();
                await reloadQueue();
                return `${removed} fehlgeschlagene Druckaufträge verworfen.`;
              })
            }
          >
            Fehlgeschlagene verwerfen
          </Button>
        )}
      </div>
      {queue && (
        <p data-testid="queue-line">
          {`Druckqueue: ${queue.pending} offen · ${queue.done} gedruckt · `}
          <span className={queue.failed > 0 ? "text-warn-500" : ""}>{`${queue.failed} fehlgeschlagen`}</span>
          {` · ${queue.unprinted_items} Positionen ohne Etikett`}
          {(queue.at_printer ?? 0) > 0 && ` · ${queue.at_printer} am Drucker (${queue.printer_wait ?? "wartet auf den Drucker"})`}
          {queue.last_error && <span className="text-warn-500">{` · Letzter Fehler: ${queue.last_error}`}</span>}
        </p>
      )}
      <p className="text-2xs text-fog-500">
        ZPL nur für Zebra-kompatible Drucker wählen — andere Drucker geben den Quelltext als Text aus. Der PDF-Weg
        erzwingt 100 % Skalierung, damit der Barcode lesbar bleibt.
      </p>
    </SettingsSection>
  );
}
