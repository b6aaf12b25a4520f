import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  api,
  getVersion,
  type Address,
  type DocumentSettings,
  type EbayStatus,
  type PackageSize,
  type PrintSettings,
  type QueueStats,
  type SendcloudStatus,
  type SyncSettings,
} from "../api";
import { emit } from "../bridge";
import type { SettingsProps } from "../shell/slots";
import { Banner } from "../ui";
import { MockServerSection, TestDataSection } from "./DeveloperSections";
import { DocumentSection } from "./DocumentSection";
import { EbayAccountSection, SyncSection } from "./EbaySections";
import type { DialogTools } from "./parts";
import { PrinterSection } from "./PrinterSection";
import { CATEGORIES, type CategoryId } from "./settingsModel";
import { BoxesSection, SendcloudSection, SenderSection } from "./ShippingSections";
import { SupportSection, UpdatesSection } from "./SystemSections";

type Message = { tone: "success" | "error"; text: string } | null;

// The dialog body: categories on the left, the chosen one's sections on the right. Everything
// here is created anew at each opening; the shell mounts it freshly every time.
export function SettingsDialog({ initialCategory, dataChanged }: SettingsProps) {
  const [category, setCategory] = useState<CategoryId>(initialCategory);
  const [message, setMessage] = useState<Message>(null);
  const [busy, setBusy] = useState(false);

  const [ebay, setEbay] = useState<EbayStatus | null>(null);
  const [sync, setSync] = useState<SyncSettings | null>(null);
  const [sendcloud, setSendcloud] = useState<SendcloudStatus | null>(null);
  const [sender, setSender] = useState<Address | null>(null);
  const [documents, setDocuments] = useState<DocumentSettings | null>(null);
  const [print, setPrint] = useState<PrintSettings | null>(null);
  const [printers, setPrinters] = useState<string[]>([]);
  const [queue, setQueue] = useState<QueueStats | null>(null);
  const [boxes, setBoxes] = useState<PackageSize[]>([]);
  const [version, setVersion] = useState<string | null>(null);

  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    // Each load stands alone: a failure leaves its section as it looks before its data.
    // Once all have settled the page marks the frame after (read by the UI benchmark).
    let pending = 0;
    const settled = () => {
      if (--pending === 0 && open.current)
        requestAnimationFrame(() => setTimeout(() => performance.mark("parvello:settings-loaded"), 0));
    };
    const load = <T,>(request: () => Promise<T>, store: (value: T) => void) => {
      pending += 1;
      void request()
        .then(
          (value) => open.current && store(value),
          () => undefined,
        )
        .finally(settled);
    };
    load(api.sendcloudGetStatus, setSendcloud);
    load(api.getSenderAddress, setSender);
    load(api.getDocumentSettings, setDocuments);
    load(api.getSyncSettings, setSync);
    load(getVersion, setVersion);
    load(api.listPackageSizes, setBoxes);
    load(api.listPrinters, setPrinters);
    load(api.getPrintSettings, setPrint);
    load(api.printQueueStats, setQueue);
    load(api.ebayGetStatus, setEbay);
    return () => {
      open.current = false;
    };
  }, []);

  const reloadEbay = useCallback(async () => {
    const status = await api.ebayGetStatus();
    if (open.current) setEbay(status);
  }, []);

  const tools: DialogTools = useMemo(() => {
    const notice = (text: string) => setMessage({ tone: "success", text });
    const error = (value: unknown) => {
      const text = String(value);
      setMessage({ tone: "error", text });
      void api.logFrontend("error", text);
    };
    return {
      busy,
      notice,
      error,
      dataChanged,
      run: async (action, options) => {
        if (options?.busy) setBusy(true);
        try {
          const text = await action();
          if (text && open.current) notice(text);
        } catch (failure) {
          if (open.current) error(failure);
        } finally {
          if (options?.busy && open.current) setBusy(false);
        }
      },
    };
  }, [busy, dataChanged]);

  // The attribute hides it from assistive tech, the class from the style sheet's display rules.
  const shown = (id: CategoryId) => (id === category ? "flex flex-col gap-4" : "hidden");
  const selected = CATEGORIES.find((c) => c.id === category) ?? CATEGORIES[0];

  return (
    <div className="flex min-h-0 flex-1">
      <nav aria-label="Kategorien" className="flex w-64 shrink-0 flex-col gap-1 overflow-y-auto border-r border-ink-line p-3 max-lg:w-48">
        {CATEGORIES.map((c) => {
          const active = c.id === category;
          return (
            <div key={c.id} className={c.id === "entwickler" ? "mt-2 border-t border-ink-line pt-2" : ""}>
              <button
                type="button"
                aria-current={active ? "page" : undefined}
                className={`flex w-full gap-3 rounded-md px-3 py-2 text-left ${active ? "bg-amber-950 text-amber-400" : "text-fog-300 hover:bg-ink-850"}`}
                onClick={() => {
                  setCategory(c.id);
                  setMessage(null);
                }}
              >
                <span aria-hidden="true">{c.icon}</span>
                <span className="flex flex-col">
                  <span>{c.label}</span>
                  <span className={`text-2xs ${active ? "text-amber-400/70" : "text-fog-500"}`}>{c.hint}</span>
                </span>
              </button>
            </div>
          );
        })}
        <div className="mt-auto flex flex-col gap-1 border-t border-ink-line pt-3">
          <button
            type="button"
            className="btn-secondary"
            onClick={() => emit("open-onboarding")}
          >
            Einrichtungsassistent
          </button>
          <span className="text-2xs text-fog-500">Schritt für Schritt: eBay, Drucker, Sendcloud, Absender, Belege.</span>
        </div>
      </nav>
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="px-6 pt-4 pb-2">
          <h2 className="font-display text-lg font-semibold">{selected.label}</h2>
          <p className="text-2xs text-fog-500">{selected.hint}</p>
        </header>
        {message && (
          <div className="px-6">
            <Banner tone={message.tone} onClose={() => setMessage(null)}>
              {message.text}
            </Banner>
          </div>
        )}
        <div className="min-h-0 flex-1 overflow-auto px-6 py-3">
          <div className="flex max-w-[42rem] flex-col gap-4">
            {/* Every category stays mounted, so held links, listeners and edits survive a switch. */}
            <div hidden={category !== "ebay"} className={shown("ebay")}>
              <EbayAccountSection status={ebay} reloadStatus={reloadEbay} tools={tools} />
              <SyncSection sync={sync} setSync={setSync} tools={tools} />
            </div>
            <div hidden={category !== "drucker"} className={shown("drucker")}>
              <PrinterSection
                settings={print}
                printers={printers}
                queue={queue}
                setQueue={setQueue}
                triggerMode={sync?.trigger_mode ?? null}
                tools={tools}
              />
            </div>
            <div hidden={category !== "versand"} className={shown("versand")}>
              <SendcloudSection status={sendcloud} setStatus={setSendcloud} tools={tools} />
              <SenderSection address={sender} setAddress={setSender} tools={tools} />
              <BoxesSection boxes={boxes} setBoxes={setBoxes} tools={tools} />
            </div>
            <div hidden={category !== "belege"} className={shown("belege")}>
              <DocumentSection settings={documents} setSettings={setDocuments} tools={tools} />
            </div>
            <div hidden={category !== "system"} className={shown("system")}>
              <UpdatesSection version={version} tools={tools} />
              <SupportSection tools={tools} />
            </div>
            <div hidden={category !== "entwickler"} className={shown("entwickler")}>
              <MockServerSection status={ebay} reloadStatus={reloadEbay} tools={tools} />
              <TestDataSection tools={tools} />
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
