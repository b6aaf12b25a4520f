import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { CustomerGroupView, OrderItemView, ScanResult, ScanSession } from "../api";
import { api } from "../api";
import { listen } from "../bridge";
import { formatMoney, formatSequence } from "../format";
import { cancellationLine } from "../customer/customerModel";
import { SCAN_FIELD_ATTRIBUTE } from "../shell/scanGuard";
import type { ViewProps } from "../shell/slots";
import { Button, EmptyState, SequenceChip, StatusDot, SvgPicture, WindowedList, WrappedName } from "../ui";
import {
  FLASH_MS,
  buyerOrder,
  buyerRows,
  finishMessage,
  isScanCode,
  focusIsNowhere,
  keyBelongsToScan,
  parseWeight,
  sideCount,
  verdict,
  type Flash,
  MAX_TIMER_MS,
  PHONE_SESSION_EXPIRED,
  validityMs,
  validityText,
} from "./packingModel";

const SMALL = "px-2 py-0.5 text-xs";

export type PackingViewProps = Pick<
  ViewProps,
  "customerGroups" | "sessionFilter" | "fullScreen" | "toggleFullScreen" | "dataChanged" | "tones" | "takeScans"
>;

const RESULT_CLASS: Record<ScanResult["status"], string> = {
  ok: "border-ok-500/30 bg-ok-950 text-ok-500",
  already_packed: "border-amber-500/30 bg-amber-950 text-amber-400",
  wrong_session: "border-amber-500/30 bg-amber-950 text-amber-400",
  wrong_customer: "border-warn-500/30 bg-warn-950 text-warn-500",
  unknown: "border-warn-500/30 bg-warn-950 text-warn-500",
};

const FLASH_CLASS: Record<Flash, string> = {
  ok: "ring-4 ring-ok-500",
  warn: "ring-4 ring-amber-500",
  error: "ring-4 ring-warn-500 bg-warn-950/40",
};

const SCAN_FOCUS_CHECK_MS = 1000;

const buyerKey = (group: CustomerGroupView) => group.buyer_id;

// A text the view shows for a failure goes to the core's log as well.
function logged(failure: unknown): string {
  const text = String(failure);
  void api.logFrontend("error", text);
  return text;
}

export function PackingView({
  customerGroups: groups,
  sessionFilter: sessionId,
  fullScreen,
  toggleFullScreen: onToggleFullScreen,
  dataChanged: onDataChanged,
  tones,
  takeScans,
}: PackingViewProps) {
  const [selected, setSelected] = useState<number | null>(null);
  const [scanText, setScanText] = useState("");
  const [lastResult, setLastResult] = useState<ScanResult | null>(null);
  const [flash, setFlash] = useState<{ kind: Flash; seq: number } | null>(null);
  const [weightText, setWeightText] = useState("");
  const [finishText, setFinishText] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);
  const [phone, setPhone] = useState<ScanSession | null>(null);
  const [phoneShown, setPhoneShown] = useState(false);
  const [phoneError, setPhoneError] = useState<string | null>(null);
  const [phoneCount, setPhoneCount] = useState(0);
  // A failed "Abhaken", "Zurückstellen", "Zurückholen" or "Rückgängig".
  const [rowError, setRowError] = useState<string | null>(null);
  const [scanReady, setScanReady] = useState(true);
  // Counts the verdicts, so the same text twice is read out twice.
  const [verdictNo, setVerdictNo] = useState(0);

  const scanField = useRef<HTMLInputElement>(null);

  // Scans read the newest state through refs: a burst's second code must see the buyer
  // that the first one's answer opened, before React has rendered again.
  const latest = useRef({ groups, sessionId, selected, onDataChanged });
  latest.current.groups = groups;
  latest.current.sessionId = sessionId;
  latest.current.onDataChanged = onDataChanged;
  const queue = useRef<Promise<void>>(Promise.resolve());

  const selectBuyer = useCallback((buyerId: number | null) => {
    latest.current.selected = buyerId;
    setSelected(buyerId);
  }, []);

  // A selected buyer counts only while its group is handed over.
  const effectiveBuyer = () => {
    const { selected: id, groups: current } = latest.current;
    return id !== null && current.some((g) => g.buyer_id === id) ? id : null;
  };

  const showVerdict = useCallback(
    (kind: Flash) => {
      setFlash((old) => ({ kind, seq: (old?.seq ?? 0) + 1 }));
      tones.play(kind);
    },
    [tones],
  );

  const runScan = useCallback(
    async (raw: string) => {
      const code = raw.trim();
      if (code === "") return;
      const buyer = effectiveBuyer();
      let result: ScanResult;
      try {
        result = await api.packScan(latest.current.sessionId, buyer, code);
      } catch (error) {
        setLastResult({ status: "unknown", message: logged(error), item: null, progress: null });
        setVerdictNo((n) => n + 1);
        showVerdict("error");
        return;
      }
      setLastResult(result);
      setVerdictNo((n) => n + 1);
      if (result.status === "ok" && buyer === null && result.item) selectBuyer(result.item.buyer_id);
      showVerdict(verdict(result.status));
      void latest.current.onDataChanged();
    },
    [selectBuyer, showVerdict],
  );

  // One scan at a time, in arrival order, from the field and from phones alike.
  const enqueueScan = useCallback(
    (code: string) => {
      queue.current = queue.current.then(() => runScan(code)).catch(() => {});
    },
    [runScan],
  );

  // The flash clears itself; a new one restarts the time.
  useEffect(() => {
    if (!flash) return;
    const timer = window.setTimeout(() => setFlash(null), FLASH_MS[flash.kind]);
    return () => window.clearTimeout(timer);
  }, [flash]);

  // The scan field has the keyboard when the view opens, when the buyer or the full-screen
  // flag changes, and whenever nothing else has it; an element that has the focus keeps it,
  // so Tab reaches the rows, the weight and the finish button. A scanner's Enter never
  // presses one of them: the shell's guard takes the burst and hands it here.
  const hasSelection = selected !== null && groups.some((g) => g.buyer_id === selected);
  const hasGroups = groups.length > 0;
  useEffect(() => {
    // A dialog over the view keeps its focus.
    if (!document.activeElement?.closest("[role=dialog]")) scanField.current?.focus();
  }, [selected, fullScreen, hasSelection, hasGroups]);

  useEffect(() => {
    // Whether a scan would reach the view now: the window has the keyboard and no dialog
    // lies over the view.
    let windowActive = true;
    const check = () => setScanReady(windowActive && !document.querySelector('[aria-modal="true"]'));
    const onBlur = () => {
      windowActive = false;
      check();
    };
    const onFocus = () => {
      windowActive = true;
      check();
    };
    // Once a second the field takes a focus that nothing has; that is all the timer does.
    const tick = () => {
      if (focusIsNowhere(document.activeElement)) scanField.current?.focus();
    };
    // A select outside dialogs is no field the packer types into: a code typed while it
    // has the focus goes to the scan field instead of through the select's options.
    const onKeyDown = (event: globalThis.KeyboardEvent) => {
      if (keyBelongsToScan(event, document.activeElement)) scanField.current?.focus();
    };
    window.addEventListener("blur", onBlur);
    window.addEventListener("focus", onFocus);
    document.addEventListener("focusin", check);
    document.addEventListener("keydown", onKeyDown, true);
    const timer = window.setInterval(tick, SCAN_FOCUS_CHECK_MS);
    return () => {
      window.removeEventListener("blur", onBlur);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("focusin", check);
      document.removeEventListener("keydown", onKeyDown, true);
      window.clearInterval(timer);
    };
  }, []);

  // Scans typed while another element has the focus, as long as there is something to pack.
  useEffect(() => (hasGroups ? takeScans(enqueueScan) : undefined), [hasGroups, takeScans, enqueueScan]);

  // Phone scans while the view is shown.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void listen<{ code?: unknown }>("scan-received", (event) => {
      if (gone) return;
      setPhoneCount((n) => n + 1);
      const code = event.payload?.code;
      enqueueScan(typeof code === "string" ? code : String(code ?? ""));
    }).then((unlisten) => {
      if (gone) unlisten();
      else stop = unlisten;
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, [enqueueScan]);

  // The session ends at its validity in the window too: the button no longer claims a phone.
  useEffect(() => {
    if (!phone) return;
    const timer = window.setTimeout(
      () => {
        setPhone(null);
        setPhoneCount(0);
        setPhoneError(PHONE_SESSION_EXPIRED);
      },
      Math.min(validityMs(phone.valid_hours), MAX_TIMER_MS),
    );
    return () => window.clearTimeout(timer);
  }, [phone]);

  if (groups.length === 0) {
    return (
      <EmptyState
        title="Nichts zu packen"
        hint="In dieser Session gibt es keine Verkäufe. Session wechseln oder Testdaten anlegen."
      />
    );
  }

  const current = hasSelection ? (groups.find((g) => g.buyer_id === selected) ?? null) : null;
  const rows = current ? buyerRows(current) : null;

  const onScanKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    const code = scanText;
    setScanText("");
    enqueueScan(code);
  };

  // A refused row action says why; the reload shows the true state either way.
  const itemAction = (call: () => Promise<unknown>) => async () => {
    setRowError(null);
    try {
      await call();
    } catch (error) {
      setRowError(logged(error));
    }
    void onDataChanged();
  };

  const finish = async () => {
    if (!current) return;
    setFinishing(true);
    try {
      const result = await api.packFinish(sessionId, current.buyer_id, parseWeight(weightText));
      setFinishText(finishMessage(result, weightText));
      setWeightText("");
      // The parcel is done: the next scan, of the next parcel's first item, opens its buyer.
      selectBuyer(null);
      setLastResult(null);
      void onDataChanged();
    } catch (error) {
      setFinishText(logged(error));
    } finally {
      setFinishing(false);
    }
  };

  const openPhone = async () => {
    setPhoneError(null);
    setPhoneShown(true);
    if (phone) return;
    try {
      setPhone(await api.scanSessionStart());
    } catch (error) {
      setPhoneError(logged(error));
    }
  };
  const endPhone = async () => {
    if (!phone) return;
    const url = phone.url;
    // The core takes no more scans from this moment, whatever the relay answers.
    setPhone(null);
    setPhoneCount(0);
    setPhoneError(null);
    try {
      await api.scanSessionStop(url);
      setPhoneShown(false);
    } catch (error) {
      setPhoneError(logged(error));
    }
  };

  const finishTitle = rows?.canFinish
    ? "Gepackte Positionen zu einer Sendung zusammenfassen"
    : "Erst alle offenen Positionen packen oder zurückstellen";

  return (
    <div
      data-testid="packing-frame"
      data-flash={flash?.kind ?? ""}
      className={`flex h-full min-h-0 gap-4 rounded-xl p-1 transition-shadow ${flash ? FLASH_CLASS[flash.kind] : ""}`}
    >
      <aside aria-label="Kunden" className={`flex min-h-0 shrink-0 flex-col gap-2 ${fullScreen ? "w-56" : "w-72 max-lg:w-56"}`}>
        <div className="flex items-center gap-2">
          <h2 className="flex-1 font-mono text-[11px] tracking-wide text-fog-500 uppercase">Kunden · offen zuerst</h2>
          <Button className={SMALL}
            title={fullScreen ? "Vollbild verlassen (Esc)" : "Vollbild für den Packtisch"}
            onClick={onToggleFullScreen}>
            {fullScreen ? "Vollbild aus" : "Vollbild"}
          </Button>
        </div>
        <WindowedList items={buyerOrder(groups)} keyOf={buyerKey} estimate={58} gap={6} className="flex min-h-0 flex-col overflow-y-auto pr-1">
          {(group) => {
            const count = sideCount(group);
            const active = group.buyer_id === current?.buyer_id;
            return (
              <button
                type="button"
                aria-pressed={active}
                onClick={() => {
                  selectBuyer(group.buyer_id);
                  setLastResult(null);
                  setRowError(null);
                }}
                className={`flex w-full flex-col rounded-lg border px-3 py-2 text-left ${
                  active ? "border-amber-500/60 bg-amber-950" : "border-ink-line bg-ink-900 hover:bg-ink-850"
                }`}
              >
                <span className="flex items-baseline gap-2">
                  <WrappedName text={group.username} className="min-w-0 flex-1 font-mono text-amber-400" />
                  <span className={`font-mono text-sm ${count === "✓" ? "text-ok-500" : "text-fog-300"}`}>{count}</span>
                </span>
                {group.full_name && <span className="text-xs wrap-anywhere text-fog-500">{group.full_name}</span>}
              </button>
            );
          }}
        </WindowedList>
      </aside>

      {/* The scan field, the verdict and the buyer's head stay at the top, the rows scroll
          between them and the footer with weight and finish. */}
      <section className="flex min-h-0 min-w-0 flex-1 flex-col gap-3 [&>*]:shrink-0">
        <div className="flex flex-col gap-2">
          <input
            ref={scanField}
            aria-label="Scan"
            {...{ [SCAN_FIELD_ATTRIBUTE]: "" }}
            autoFocus
            value={scanText}
            onChange={(e) => setScanText(e.target.value)}
            onKeyDown={onScanKey}
            placeholder={
              current ? "Scannen oder #Laufnummer + Enter" : "Ersten Artikel scannen — der Kunde öffnet sich automatisch"
            }
            className="w-full rounded-lg border-2 border-amber-500 bg-ink-950 px-4 py-3 font-mono text-2xl short:py-2 text-fog-100 outline-none placeholder:text-base focus:ring-4 focus:ring-amber-500/50"
          />
          <div className="flex items-center justify-between gap-3">
          {scanReady ? (
            <span data-testid="scanner-state" className="flex shrink-0 items-center gap-2 text-xs text-ok-500">
              <StatusDot state="ok" />
              Scanner bereit
            </span>
          ) : (
            <span data-testid="scanner-state" className="flex min-w-0 items-center gap-2 text-xs text-fog-300">
              <StatusDot state="idle" />
              Scanner nicht bereit — erst ins Fenster klicken
            </span>
          )}
          <Button
            title="Etiketten mit der Handykamera scannen"
            onClick={() => (phoneShown ? setPhoneShown(false) : void openPhone())}
            className={phone ? "border-ok-500/30 bg-ok-950 text-ok-500" : ""}
          >
            {phone ? `Handy verbunden · ${phoneCount}` : "Handy-Scan"}
          </Button>
          </div>
        </div>

        {phoneShown && (
          <div data-testid="phone-panel" className="flex max-h-[40%] gap-4 overflow-y-auto rounded-lg border border-ink-line bg-ink-900 p-4">
            {phone ? (
              <SvgPicture
                svg={phone.svg}
                alt="QR-Code für die Handy-Scan-Seite"
                className="h-[236px] w-[236px] shrink-0 rounded-md bg-white p-2"
              />
            ) : (
              <div className="flex h-[236px] w-[236px] shrink-0 items-center justify-center rounded-md border border-ink-line text-sm text-fog-500">
                {phoneError ? "—" : "Sitzung wird angelegt …"}
              </div>
            )}
            <div className="flex min-w-0 flex-col gap-2">
              <h3 className="font-display text-lg font-semibold uppercase">Mit dem Handy scannen</h3>
              {phoneError ? (
                <p role="alert" className="rounded-md border border-warn-500/30 bg-warn-950 px-3 py-2 text-sm text-warn-500">
                  {phoneError}
                </p>
              ) : (
                <ol className="list-decimal pl-5 text-sm text-fog-300">
                  <li>Diesen QR-Code mit der Kamera-App des Handys scannen und den Link öffnen.</li>
                  <li>Kamera-Zugriff erlauben. Es braucht keine App-Installation.</li>
                  <li>
                    Etiketten vor die Handykamera halten — jeder Treffer landet hier am Packtisch wie ein Scanner-Scan.
                  </li>
                </ol>
              )}
              {phone && (
                <p className="font-mono text-xs text-fog-500">
                  {`Sitzung ${phone.token_prefix}… · gültig ${validityText(phone.valid_hours)} · mehrere Handys gleichzeitig möglich`}
                </p>
              )}
              <div className="flex gap-2">
                <Button className={SMALL} onClick={() => setPhoneShown(false)}>
                  Ausblenden
                </Button>
                {phone && (
                  <Button className={SMALL} onClick={() => void endPhone()}>
                    Sitzung beenden
                  </Button>
                )}
                {phoneError && (
                  <Button className={SMALL} onClick={() => void openPhone()}>
                    Erneut versuchen
                  </Button>
                )}
              </div>
            </div>
          </div>
        )}

        {/* One region for every verdict, there before its first text, so a screen reader
            hears each one; a new verdict replaces the box, the same text twice included. */}
        <div role="status" aria-live="polite" aria-atomic="true" data-testid="verdict-region">
          {lastResult && (
            <div
              key={verdictNo}
              data-testid="scan-result"
              data-status={lastResult.status}
              title={lastResult.message}
              className={`rounded-lg border px-4 py-3 font-display text-2xl font-semibold short:py-2 short:text-xl ${RESULT_CLASS[lastResult.status]}`}
            >
              {/* At most two lines, so the rows keep their room in a small window. */}
              <span className="line-clamp-2">{lastResult.message}</span>
            </div>
          )}
        </div>
        {rowError !== null && (
          <div role="alert" className="banner banner-error">
            <span data-testid="row-error" className="min-w-0 flex-1">
              {rowError}
            </span>
            <button type="button" aria-label="Meldung schließen" className="banner-close" onClick={() => setRowError(null)}>
              ✕
            </button>
          </div>
        )}
        {finishText !== null && (
          <div className="flex items-start gap-3 rounded-lg border border-ink-line bg-ink-900 px-4 py-3 text-sm">
            <span data-testid="finish-message" className="flex-1">
              {finishText}
            </span>
            <button type="button" aria-label="Meldung schließen" className="text-fog-500" onClick={() => setFinishText(null)}>
              ✕
            </button>
          </div>
        )}

        {current && rows ? (
          <BuyerPanel
            group={current}
            rows={rows}
            weightText={weightText}
            setWeightText={setWeightText}
            finishing={finishing}
            finishTitle={finishTitle}
            onFinish={() => void finish()}
            onWeightScan={(code) => {
              setWeightText("");
              scanField.current?.focus();
              enqueueScan(code);
            }}
            onPacked={(item, packed) => itemAction(() => api.packSetPacked(item.id, packed))()}
            onDeferred={(item, deferred) => itemAction(() => api.packSetDeferred(item.id, deferred))()}
          />
        ) : (
          <EmptyState
            title="Kunde wählen"
            hint="Links einen Kunden anklicken — oder einfach das erste Etikett scannen, dann öffnet sich der Kunde von selbst."
          />
        )}
      </section>
    </div>
  );
}

function BuyerPanel({
  group,
  rows,
  weightText,
  setWeightText,
  finishing,
  finishTitle,
  onFinish,
  onWeightScan,
  onPacked,
  onDeferred,
}: {
  group: CustomerGroupView;
  rows: ReturnType<typeof buyerRows>;
  weightText: string;
  setWeightText: (text: string) => void;
  finishing: boolean;
  finishTitle: string;
  onFinish: () => void;
  // A code typed or scanned into the weight field ("#" and digits, then Enter).
  onWeightScan: (code: string) => void;
  onPacked: (item: OrderItemView, packed: boolean) => void;
  onDeferred: (item: OrderItemView, deferred: boolean) => void;
}) {
  const packed = rows.packed.length;
  const cancellation = cancellationLine(group);
  const share = rows.total === 0 ? 0 : (packed / rows.total) * 100;
  let place = group.full_name ?? "";
  if (group.city) place += ` · ${group.city}`;
  if (group.country_code && group.country_code !== "DE") place += ` · ${group.country_code}`;
  return (
    <>
      <div className="flex items-end gap-4 rounded-lg border border-ink-line bg-ink-900 px-5 py-4 short:py-2">
        <div className="min-w-0 flex-1">
          {/* Written out in full: look-alike names differ at their ends. */}
          <WrappedName text={group.username} className="block font-mono text-2xl text-amber-400 short:text-xl" />
          <div title={place} className="truncate text-sm text-fog-300">
            {place}
          </div>
        </div>
        <div className="shrink-0 text-right">
          <div data-testid="packed-count">
            <span className="font-display text-5xl font-bold short:text-4xl">{packed}</span>{" "}
            <span className="text-lg text-fog-500">{`von ${rows.total}`}</span>
          </div>
          <div data-testid="packed-line" className="text-xs text-fog-500">
            {rows.deferred.length > 0 ? `gepackt · ${rows.deferred.length} zurückgestellt` : "gepackt"}
          </div>
        </div>
      </div>
      <div className="h-1.5 overflow-hidden rounded-full bg-ink-800">
        <div data-testid="progress" className="h-full bg-ok-500" style={{ width: `${share}%` }} />
      </div>
      <div data-testid="packing-rows" className="flex min-h-0 flex-1 shrink! flex-col gap-3 overflow-y-auto pr-1 [&>*]:shrink-0">
      {cancellation && (
        <p data-testid="packing-cancellation" className="rounded-md border border-warn-500/30 bg-warn-950 px-3 py-2 text-sm font-semibold text-warn-500">
          {`⚠ ${cancellation} — diese Artikel nicht einpacken.`}
        </p>
      )}

      {rows.open.length > 0 ? (
        <ul className="flex flex-col gap-2">
          {rows.open.map((item) => (
            // The buttons wrap under the title where the row is narrow (1024-px window).
            <li key={item.id} className="flex flex-wrap items-center gap-x-4 gap-y-2 rounded-lg border border-ink-line bg-ink-900 px-4 py-3">
              <SequenceChip no={item.sequence_no} size="lg" />
              <span title={item.title} className="min-w-[10rem] flex-1 basis-0 truncate text-xl">
                {item.title}
              </span>
              {item.storage_slot && <span className="font-mono text-sm text-fog-300">{item.storage_slot}</span>}
              <span className="font-mono text-sm">{formatMoney(item.unit_price, "EUR")}</span>
              <Button title="Ohne Scanner abhaken" onClick={() => onPacked(item, true)}>
                Abhaken
              </Button>
              <Button
                title="Kommt später — bleibt offen, geht nicht in diese Sendung"
                onClick={() => onDeferred(item, true)}
              >
                Zurückstellen
              </Button>
            </li>
          ))}
        </ul>
      ) : (
        <div className="rounded-lg border border-ok-500/30 bg-ok-950 px-4 py-3 font-display text-xl font-semibold text-ok-500">
          Alles gepackt ✓
        </div>
      )}

      {rows.deferred.length > 0 && (
        <div className="flex flex-col gap-1">
          <h3 className="font-mono text-[11px] tracking-wide text-fog-500 uppercase">Zurückgestellt</h3>
          {rows.deferred.map((item) => (
            <div key={item.id} className="flex items-center gap-3 text-sm">
              <SequenceChip no={item.sequence_no} />
              <span className="min-w-0 flex-1 truncate">{item.title}</span>
              <Button className={SMALL} onClick={() => onDeferred(item, false)}>
                Zurückholen
              </Button>
            </div>
          ))}
        </div>
      )}

      {rows.packed.length > 0 && (
        <div className="flex flex-col gap-1">
          <h3 className="font-mono text-[11px] tracking-wide text-fog-500 uppercase">Gepackt</h3>
          {rows.packed.map((item) => (
            <div key={item.id} className="flex items-center gap-3 text-sm text-fog-500">
              <span className="text-ok-500">✓</span>
              <span className="font-mono">{formatSequence(item.sequence_no)}</span>
              <span className="min-w-0 flex-1 truncate">{item.title}</span>
              {item.shipment_id !== null ? (
                <span className="font-mono text-xs">{`Sendung #${item.shipment_id}`}</span>
              ) : (
                <Button className={SMALL} onClick={() => onPacked(item, false)}>
                  Rückgängig
                </Button>
              )}
            </div>
          ))}
        </div>
      )}

      </div>

      <div data-testid="packing-footer" className="flex items-center gap-3 rounded-lg border border-ink-line bg-ink-900 px-4 py-3 short:py-2">
        <label htmlFor="packing-weight" className="text-sm text-fog-300">
          Gewicht
        </label>
        <input
          id="packing-weight"
          inputMode="decimal"
          placeholder="z. B. 1,25"
          value={weightText}
          onChange={(e) => setWeightText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && isScanCode(weightText)) {
              e.preventDefault();
              onWeightScan(weightText.trim());
            }
          }}
          className="w-28 rounded-md border border-ink-line bg-ink-950 px-2 py-1.5 text-sm text-fog-100 outline-none focus:border-amber-500/60"
        />
        <span className="text-sm text-fog-500">kg</span>
        <span className="flex-1" />
        <Button variant="primary"
          disabled={!rows.canFinish || finishing}
          title={finishTitle}
          onClick={onFinish}>
          Fertig gepackt → Sendung anlegen
        </Button>
      </div>
    </>
  );
}
