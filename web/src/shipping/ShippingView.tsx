import { useEffect, useRef, useState } from "react";
import type { PackageSize, ShipmentView } from "../api";
import { api } from "../api";
import { documentNotice } from "../customer/customerModel";
import { formatDateTime, formatMoney } from "../format";
import type { ViewProps } from "../shell/slots";
import { PickupsPanel } from "../pickups/PickupsPanel";
import { Button, EmptyState } from "../ui";
import { LabelPurchasePanel } from "./LabelPurchasePanel";
import { ProviderWaitIndicator } from "./ProviderWaitIndicator";
import {
  STATUSES,
  STATUS_SHOWN,
  TONE_CLASS,
  commaNumber,
  isBought,
  isOpenForPurchase,
  orderStateNotice,
  postageSum,
  printable,
  reportable,
  statusCounts,
  statusPill,
  trackingSummary,
} from "./shippingModel";


// The view's many buttons in the small size.
const SMALL = "px-2.5 py-1 text-xs";
export type ShippingViewProps = Pick<ViewProps, "shipments" | "runAction" | "notice" | "error" | "clearError"> &
  Partial<Pick<ViewProps, "sessions" | "selection">>;


const BULK_PRINT = "bulk:print";
const BULK_REPORT = "bulk:report";
const shipmentKey = (id: number) => `shipment:${id}`;

interface Running {
  text: string;
  // The purchase panel shows its own indicator.
  inPanel: boolean;
}

export function ShippingView({
  shipments,
  runAction: shellRun,
  notice,
  error,
  clearError,
  sessions = [],
  selection = null,
}: ShippingViewProps) {
  const [sizes, setSizes] = useState<PackageSize[]>([]);
  const [openPanels, setOpenPanels] = useState<ReadonlySet<number>>(new Set());
  // Every running action by its target, so one ending never frees another's buttons.
  const [running, setRunning] = useState<ReadonlyMap<string, Running>>(new Map());
  const live = useRef({ runAction: shellRun, notice, error, clearError });
  live.current = { runAction: shellRun, notice, error, clearError };

  useEffect(() => {
    api.listPackageSizes().then(setSizes, () => {});
  }, []);

  // A panel stays open only for a shipment that is still listed and still to be bought.
  useEffect(() => {
    setOpenPanels((old) => {
      const kept = new Set([...old].filter((id) => shipments.some((s) => s.id === id && isOpenForPurchase(s))));
      return kept.size === old.size ? old : kept;
    });
  }, [shipments]);

  const mark = (key: string, value: Running | null) =>
    setRunning((old) => {
      const next = new Map(old);
      if (value) next.set(key, value);
      else next.delete(key);
      return next;
    });

  // The shell's runner clears the banner, shows the notice or the failure and then runs the
  // full reload, after a failure too: a failed step may still have changed the shipment
  // (a label bought whose download failed). Each target is marked until its own run ends.
  const runAction = async (key: string, value: Running, action: () => Promise<string>) => {
    mark(key, value);
    try {
      await live.current.runAction(action);
    } finally {
      mark(key, null);
    }
  };

  if (shipments.length === 0) {
    return (
      <EmptyState
        title="Keine Sendungen"
        hint="Sendungen entstehen im Packmodus („Fertig gepackt → Sendung anlegen“). Hier kaufst du dann das Label, druckst es und meldest das Tracking an eBay."
      />
    );
  }

  const counts = statusCounts(shipments);
  const toPrint = printable(shipments);
  const toReport = reportable(shipments);
  const anyRunning = running.size > 0;
  const bulk = running.get(BULK_PRINT) ?? running.get(BULK_REPORT);

  const printAll = () =>
    runAction(BULK_PRINT, { text: "Labels werden in die Druckqueue gestellt …", inPanel: false }, async () => {
      for (const shipment of toPrint) await api.printShippingLabel(shipment.id);
      return `${toPrint.length} Versandlabels in die Druckqueue gestellt.`;
    });

  const reportAll = () =>
    runAction(BULK_REPORT, { text: "Tracking wird an eBay übermittelt …", inPanel: false }, async () => {
      let failed = 0;
      let orders = 0;
      let firstFailure: string | null = null;
      for (const shipment of toReport) {
        try {
          orders += (await api.reportShipmentTracking(shipment.id)).orders_reported;
        } catch (failure) {
          failed += 1;
          firstFailure ??= String(failure);
        }
      }
      const summary = trackingSummary(toReport.length - failed, orders, failed);
      // A run with failures is no success: its summary and the first reason go to the banner.
      if (failed > 0) throw `${summary} Erster Fehler: ${firstFailure}`;
      return summary;
    });

  const togglePanel = (id: number) =>
    setOpenPanels((old) => {
      const next = new Set(old);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const open = (call: () => Promise<unknown>) => {
    call().catch((failure) => live.current.error(failure));
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-3">
      <div className="flex shrink-0 items-center justify-between gap-3 text-sm">
        <div className="flex min-w-0 flex-wrap items-center gap-2">
          {STATUSES.map((status) => (
            <span
              key={status}
              data-testid={`count-${status}`}
              className={`rounded-full border px-3 py-0.5 text-xs whitespace-nowrap ${TONE_CLASS[STATUS_SHOWN[status].tone]}`}
            >
              {`${STATUS_SHOWN[status].text} ${counts[status]}`}
            </span>
          ))}
          {/* No separator before it: where the chips wrap, it would open the line on its own. */}
          <span className="whitespace-nowrap text-fog-500">
            {"Porto gesamt "}
            <span data-testid="postage">{formatMoney(postageSum(shipments))}</span>
          </span>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          {bulk && <ProviderWaitIndicator text={bulk.text} />}
          <Button className={SMALL} disabled={toPrint.length === 0 || anyRunning} onClick={() => void printAll()}>
            {`Alle Labels drucken (${toPrint.length})`}
          </Button>
          <Button className={SMALL} disabled={toReport.length === 0 || anyRunning} onClick={() => void reportAll()}>
            {`Tracking für alle übermitteln (${toReport.length})`}
          </Button>
        </div>
      </div>

      <PickupsPanel shipments={shipments} notice={notice} error={error} clearError={clearError} runAction={shellRun} />

      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto pr-1">
        {shipments.map((shipment) => {
          const key = shipmentKey(shipment.id);
          const own = running.get(key);
          const panelOpen = openPanels.has(shipment.id) && isOpenForPurchase(shipment);
          return (
            <ShipmentCard
              key={shipment.id}
              shipment={shipment}
              sessionTitle={selection === "all" ? (sessions.find((x) => x.id === shipment.session_id)?.title ?? null) : null}
              own={own ?? null}
              panelOpen={panelOpen}
              onTogglePanel={() => togglePanel(shipment.id)}
              run={(text, action) => void runAction(key, { text, inPanel: false }, action)}
              open={open}
              panel={
                panelOpen ? (
                  <LabelPurchasePanel
                    shipment={shipment}
                    sizes={sizes}
                    actions={{
                      error: (value) => live.current.error(value),
                      clearError: () => live.current.clearError(),
                      run: (action) => runAction(key, { text: "", inPanel: true }, action),
                      busy: (working) => mark(key, working ? { text: "", inPanel: true } : null),
                      close: () =>
                        setOpenPanels((old) => {
                          const next = new Set(old);
                          next.delete(shipment.id);
                          return next;
                        }),
                    }}
                  />
                ) : null
              }
            />
          );
        })}
      </div>
    </div>
  );
}

// Every card lays its parts out in the same fixed columns, so cost, state, date and buttons
// stand one under another from card to card, with a purchase panel open or not.
const CARD_GRID = "grid grid-cols-[3.5rem_minmax(0,1fr)_6rem_10rem_7.5rem] items-start gap-x-3 gap-y-2";

function ShipmentCard({
  shipment: s,
  sessionTitle,
  own,
  panelOpen,
  onTogglePanel,
  run,
  open,
  panel,
}: {
  shipment: ShipmentView;
  // Shown while all sessions are listed.
  sessionTitle: string | null;
  own: Running | null;
  panelOpen: boolean;
  onTogglePanel: () => void;
  run: (text: string, action: () => Promise<string>) => void;
  open: (call: () => Promise<unknown>) => void;
  panel: React.ReactNode;
}) {
  const busy = own !== null;
  const second: string[] = [];
  if (s.item_count !== null && s.item_count !== undefined) second.push(`${s.item_count} Artikel`);
  if (s.weight_kg !== null && s.weight_kg !== undefined) second.push(`· ${commaNumber(s.weight_kg)} kg`);
  if (s.carrier) {
    second.push(`· ${s.carrier.toUpperCase()}${s.shipping_option_code ? ` (${s.shipping_option_code})` : ""}`);
  }
  const after: string[] = [];
  if (s.pickup_id !== null && s.pickup_id !== undefined) after.push(`· Abholung #${s.pickup_id}`);
  if (s.invoice_number) after.push(`· ${s.invoice_number}`);
  if (s.delivery_note_number) after.push(`· ${s.delivery_note_number}`);
  const tone = STATUS_SHOWN[s.status]?.tone ?? "neutral";
  const notice = orderStateNotice(s);

  const documentAction = (kind: "invoice" | "delivery_note") =>
    run(kind === "invoice" ? "Rechnung wird erstellt …" : "Lieferschein wird erstellt …", async () => {
      const doc = await api.createDocument(kind, { shipmentId: s.id });
      await api.openPdf(doc.path);
      return documentNotice(kind, doc);
    });

  return (
    <article
      data-testid="shipment-card"
      className="rounded-lg border border-ink-line bg-ink-900 [contain-intrinsic-size:auto_5rem] [content-visibility:auto]"
    >
      <div className={`${CARD_GRID} px-4 py-3`}>
        <div className="flex min-w-0 flex-col gap-0.5">
          <span className="font-mono text-sm text-fog-300">{`#${s.id}`}</span>
          {sessionTitle && (
            <span data-testid="shipment-session" title={sessionTitle} className="truncate font-mono text-2xs text-fog-300">
              {sessionTitle}
            </span>
          )}
        </div>
        <div className="flex min-w-0 flex-col gap-0.5">
          <div className="flex min-w-0 items-baseline gap-2 text-sm">
            <span title={s.buyer_username ?? undefined} className="min-w-0 shrink truncate font-mono text-amber-400">
              {s.buyer_username ?? "–"}
            </span>
            {s.buyer_name && (
              <span title={s.buyer_name} className="min-w-0 shrink-[3] truncate">
                {s.buyer_name}
              </span>
            )}
            {s.city && (
              <span data-testid="shipment-place" title={s.city} className="max-w-[40%] min-w-0 shrink-0 truncate whitespace-nowrap text-fog-500">
                {`·\u00a0${s.city}${s.country_code && s.country_code !== "DE" ? `\u00a0·\u00a0${s.country_code}` : ""}`}
              </span>
            )}
          </div>
          <div data-testid="shipment-details" className="flex flex-wrap items-baseline gap-x-1.5 text-xs text-fog-300">
            {second.map((part) => (
              <span key={part}>{part}</span>
            ))}
            {s.tracking_number && (
              <>
                <span>·</span>
                <button
                  type="button"
                  title={s.tracking_url ?? ""}
                  className="font-mono text-amber-400 underline-offset-2 hover:underline"
                  onClick={() => {
                    if (s.tracking_url) open(() => api.openUrl(s.tracking_url!));
                  }}
                >
                  {s.tracking_number}
                </button>
              </>
            )}
            {after.map((part) => (
              <span key={part}>{part}</span>
            ))}
            {s.label_error && <span className="text-warn-500">{`· ⚠ ${s.label_error}`}</span>}
          </div>
          {notice && (
            <p data-testid="order-state" className="text-xs font-semibold text-warn-500">
              {`⚠ ${notice}`}
            </p>
          )}
        </div>
        <span data-testid="shipment-cost" className="text-right font-display text-xl font-semibold whitespace-nowrap">
          {s.cost ? formatMoney(s.cost) : "–"}
        </span>
        <span
          data-testid="status-pill"
          className={`justify-self-start rounded-full border px-3 py-0.5 text-xs ${TONE_CLASS[tone]}`}
        >
          {statusPill(s)}
        </span>
        <span data-testid="shipment-date" className="font-mono text-xs whitespace-nowrap text-fog-500">
          {formatDateTime(s.created_at)}
        </span>
        <div data-testid="shipment-actions" className="col-span-4 col-start-2 flex flex-wrap items-center gap-1.5">
          {isOpenForPurchase(s) && (
            <>
              <Button className={SMALL} onClick={onTogglePanel}>
                {panelOpen ? "Schließen" : "Label kaufen …"}
              </Button>
              <Button className={SMALL}
                title="Entwurf verwerfen, Positionen zurück in den Packmodus"
                disabled={busy}
                onClick={() =>
                  run("Sendung wird verworfen …", async () => {
                    await api.deleteDraftShipment(s.id);
                    return `Sendung #${s.id} verworfen — Positionen sind wieder frei.`;
                  })
                }
              >
                Verwerfen
              </Button>
            </>
          )}
          {isBought(s) && (
            <>
              {!s.label_path && (
                <Button className={SMALL}
                  title="Label vom Anbieter (erneut) laden"
                  disabled={busy}
                  onClick={() =>
                    run("Label wird bei Sendcloud geladen …", async () => {
                      await api.fetchShippingLabel(s.id);
                      return `Label #${s.id} geladen und in die Druckqueue gestellt.`;
                    })
                  }
                >
                  Label laden
                </Button>
              )}
              <Button className={SMALL}
                disabled={busy || !s.label_path}
                onClick={() =>
                  run("Druckauftrag wird angelegt …", async () => {
                    await api.printShippingLabel(s.id);
                    return `Label #${s.id} in die Druckqueue gestellt.`;
                  })
                }
              >
                Drucken
              </Button>
              {s.label_path && (
                <Button className={SMALL} onClick={() => open(() => api.openPdf(s.label_path!))}>
                  Anzeigen
                </Button>
              )}
              <Button className={SMALL}
                disabled={busy || !s.tracking_number || s.tracking_reported}
                onClick={() =>
                  run("Tracking wird an eBay übermittelt …", async () => {
                    const result = await api.reportShipmentTracking(s.id);
                    return `Tracking für ${result.orders_reported} Bestellung(en) an eBay übermittelt.`;
                  })
                }
              >
                Tracking an eBay
              </Button>
              <Button className={SMALL}
                disabled={busy}
                onClick={() =>
                  run("Sendung wird bei Sendcloud storniert …", async () => {
                    await api.cancelShipment(s.id);
                    return `Sendung #${s.id} storniert.`;
                  })
                }
              >
                Stornieren
              </Button>
            </>
          )}
          {s.status === "reported" && s.label_path && (
            <Button className={SMALL} onClick={() => open(() => api.openPdf(s.label_path!))}>
              Label anzeigen
            </Button>
          )}
          <Button className={SMALL}
            title={s.invoice_number ? `Rechnung ${s.invoice_number} öffnen` : "Rechnung als A4-PDF erstellen"}
            disabled={busy}
            onClick={() => documentAction("invoice")}
          >
            {s.invoice_number ? "Rechnung ✓" : "Rechnung"}
          </Button>
          <Button className={SMALL}
            title={
              s.delivery_note_number
                ? `Lieferschein ${s.delivery_note_number} öffnen`
                : "Lieferschein als A4-PDF erstellen (ins Paket legen)"
            }
            disabled={busy}
            onClick={() => documentAction("delivery_note")}
          >
            {s.delivery_note_number ? "Lieferschein ✓" : "Lieferschein"}
          </Button>
          {/* After the buttons, so they keep their places while it shows. */}
          {own && !own.inPanel && <ProviderWaitIndicator text={own.text} />}
        </div>
      </div>
      {panel}
    </article>
  );
}
