import { useEffect, useRef, useState } from "react";
import type { PickupOutcome, PickupPlan, PickupView } from "../api";
import { api } from "../api";
import { Button, DateField, TimeField } from "../ui";
import { formatDateTime, formatTime } from "../format";
import type { ViewProps } from "../shell/slots";
import { ProviderWaitIndicator } from "../shipping/ProviderWaitIndicator";
import { TONE_CLASS } from "../shipping/shippingModel";
import {
  PICKUP_STATUS,
  carrierName,
  openPickups,
  parcelTotal,
  pickupStatusText,
  plural,
  summaryText,
  supportedGroups,
  weightText,
} from "./pickupsModel";


// The view's many buttons in the small size.
const SMALL = "px-2.5 py-1 text-xs";
export type PickupsPanelProps = Pick<ViewProps, "shipments" | "runAction" | "notice" | "error" | "clearError">;

const FIELD =
  "rounded-md border border-ink-line bg-ink-950 px-2 py-1 text-sm text-fog-100 outline-none focus:border-amber-500/60";

const PICKUP_LIMIT = 20;

export function PickupsPanel({ shipments, runAction, notice, error, clearError }: PickupsPanelProps) {
  const [plan, setPlan] = useState<PickupPlan | null>(null);
  const [pickups, setPickups] = useState<PickupView[]>([]);
  const [open, setOpen] = useState(false);
  const [day, setDay] = useState("");
  const [from, setFrom] = useState("09:00");
  const [until, setUntil] = useState("17:00");
  const [running, setRunning] = useState<string | null>(null);
  const [outcomes, setOutcomes] = useState<PickupOutcome[]>([]);
  const prefilled = useRef(false);
  const live = useRef({ notice, error, runAction, clearError });
  live.current = { notice, error, runAction, clearError };

  const load = async () => {
    const [nextPlan, nextPickups] = await Promise.all([api.pickupPreview(), api.listPickups(PICKUP_LIMIT)]);
    setPlan(nextPlan);
    setPickups(nextPickups);
    if (!prefilled.current) {
      prefilled.current = true;
      setDay((typed) => (typed === "" ? nextPlan.suggested_date : typed));
    }
  };

  // Again after every full reload of the shell, which hands over a new shipment list.
  useEffect(() => {
    load().catch((failure) => live.current.error(failure));
  }, [shipments]);

  const run = async (text: string, action: () => Promise<void>) => {
    setRunning(text);
    live.current.clearError();
    try {
      await action();
    } catch (failure) {
      live.current.error(failure);
    } finally {
      setRunning(null);
    }
  };

  // Booking and discarding end in the shell's runner: notice or failure, then the full reload.
  const runWithReload = async (text: string, action: () => Promise<string>) => {
    setRunning(text);
    try {
      await live.current.runAction(async () => {
        try {
          return await action();
        } finally {
          // The panel's own data first; the shell's reload follows. A failed reload is
          // shown beside the action's outcome: the list on screen is then out of date.
          await load().catch((failure) => live.current.error(failure));
        }
      });
    } finally {
      setRunning(null);
    }
  };

  const book = () =>
    runWithReload("Abholaufträge werden bei Sendcloud angemeldet …", async () => {
      setOutcomes([]);
      const carriers = supportedGroups(plan).map((g) => g.carrier_code);
      const result = await api.createPickups(day, from, until, carriers);
      setOutcomes(result);
      const ok = result.filter((o) => o.ok).length;
      if (ok > 0) return `${ok} Abholauftrag/-aufträge angemeldet.`;
      throw result.length > 0 ? result.map((o) => o.message).join(" · ") : "Kein Abholauftrag angelegt.";
    });

  const check = (pickup: PickupView) =>
    run(`Stand von ${carrierName(pickup.carrier_code)} wird abgefragt …`, async () => {
      const fresh = await api.refreshPickup(pickup.id);
      setPickups((list) => list.map((p) => (p.id === fresh.id ? fresh : p)));
      live.current.notice(`Abholung ${carrierName(fresh.carrier_code)}: ${pickupStatusText(fresh.status)}.`);
    });

  const discard = (pickup: PickupView) =>
    runWithReload("Abholauftrag wird verworfen …", async () => {
      await api.discardPickup(pickup.id);
      return `Abholauftrag ${carrierName(pickup.carrier_code)} verworfen — Pakete sind wieder offen. Beim Carrier ggf. im Sendcloud-Panel absagen.`;
    });

  const total = parcelTotal(plan);
  const openCount = openPickups(pickups).length;
  const supported = supportedGroups(plan);
  const unsupported = plan?.groups.filter((g) => !g.supported) ?? [];
  const canBook = total > 0 && day !== "" && from !== "" && until !== "" && running === null && !!plan && plan.sender_ok;

  return (
    <section
      aria-label="Tagesabschluss · Abholung"
      className="flex shrink-0 flex-col gap-3 rounded-lg border border-ink-line bg-ink-900 px-4 py-3"
    >
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <h2 className="font-display font-semibold tracking-wide uppercase">Tagesabschluss · Abholung</h2>
        <span data-testid="pickup-summary" className="text-fog-300">
          {summaryText(plan)}
        </span>
        {openCount > 0 && <span className="text-fog-300">{`· ${openCount} Abholauftrag/-aufträge offen`}</span>}
        {running && <ProviderWaitIndicator text={running} />}
        <span className="flex-1" />
        <Button className={SMALL} onClick={() => setOpen((o) => !o)}>
          {open ? "Schließen" : "Öffnen"}
        </Button>
      </div>

      {open && (
        <div className="flex flex-col gap-3 text-sm">
          {plan && !plan.sender_ok && (
            <p role="alert" className="rounded-md border border-warn-500/30 bg-warn-950 px-3 py-2 text-warn-500">
              Absenderadresse unvollständig — der Carrier holt an der Absenderadresse ab (Einstellungen → Absender).
            </p>
          )}
          {plan && plan.groups.length === 0 && (
            <p className="text-fog-500">Keine Sendungen mit gekauftem Label, die auf einen Abholauftrag warten.</p>
          )}
          {supported.map((g) => (
            <div key={g.carrier_code} data-testid="pickup-group" className="flex flex-wrap gap-3">
              <span className="w-32 font-semibold">{carrierName(g.carrier_code)}</span>
              <span>{`${g.parcel_count} ${plural(g.parcel_count, "Paket", "Pakete")} · ${weightText(g.total_weight_kg)}`}</span>
              <span className="font-mono text-xs text-fog-300">{`#${g.shipment_ids.join(", #")}`}</span>
            </div>
          ))}
          {unsupported.map((g) => (
            <div key={g.carrier_code} data-testid="pickup-group-unsupported" className="flex flex-wrap gap-3 text-fog-500">
              <span className="w-32">{carrierName(g.carrier_code)}</span>
              <span>
                {`${g.parcel_count} ${plural(g.parcel_count, "Sendung", "Sendungen")} · keine Abholung möglich, selbst einliefern (Briefkasten/Filiale)`}
              </span>
            </div>
          ))}

          <div className="flex flex-wrap items-end gap-3">
            <label className="flex flex-col gap-1 text-xs text-fog-300">
              Abholtag
              <DateField label="Abholtag" className={FIELD} value={day} onChange={setDay} />
            </label>
            <label className="flex flex-col gap-1 text-xs text-fog-300">
              von
              <TimeField label="von" className={FIELD} value={from} onChange={setFrom} />
            </label>
            <label className="flex flex-col gap-1 text-xs text-fog-300">
              bis
              <TimeField label="bis" className={FIELD} value={until} onChange={setUntil} />
            </label>
            <Button variant="primary" disabled={!canBook} onClick={() => void book()}>
              {total > 0 ? `Abholung anmelden (${total})` : "Abholung anmelden"}
            </Button>
          </div>
          {plan && (day === "" || from === "" || until === "") && (
            <p data-testid="pickup-form-hint" className="text-xs text-warn-500">
              Abholtag als TT.MM.JJJJ (z. B. 18.12.2026) und Zeiten als HH:MM (z. B. 09:00) eingeben.
            </p>
          )}
          <p className="text-xs text-fog-500">
            Vorbelegt ist der nächste Werktag — Carrier brauchen Vorlauf, Sendcloud empfiehlt zwei Werktage.
          </p>

          {outcomes.length > 0 && (
            <ul data-testid="pickup-outcomes" className="flex flex-col gap-1">
              {outcomes.map((o, index) => (
                <li key={`${o.carrier_code}-${index}`} className={o.ok ? "text-ok-500" : "text-warn-500"}>
                  {`${o.ok ? "✓" : "⚠"} ${o.message}`}
                </li>
              ))}
            </ul>
          )}

          {pickups.length > 0 && (
            <div className="flex flex-col gap-1.5">
              <h3 className="font-mono text-[11px] tracking-wide text-fog-500 uppercase">Abholaufträge</h3>
              {pickups.map((p) => {
                const shown = PICKUP_STATUS[p.status];
                const pill =
                  !shown || shown.tone === "muted"
                    ? "border-ink-line bg-ink-800 text-fog-500"
                    : TONE_CLASS[shown.tone];
                return (
                  <div key={p.id} data-testid="pickup-row" className="flex flex-wrap items-center gap-3">
                    <span className="font-mono text-xs text-fog-300">{`#${p.id}`}</span>
                    <span className="font-semibold">{carrierName(p.carrier_code)}</span>
                    <span className="font-mono text-xs">{`${formatDateTime(p.start_at)}–${formatTime(p.end_at)}`}</span>
                    <span>{`${p.parcel_count} ${plural(p.parcel_count, "Paket", "Pakete")} · ${weightText(p.total_weight_kg)}`}</span>
                    <span title={p.provider_status ?? ""} className={`rounded-full border px-3 py-0.5 text-xs ${pill}`}>
                      {pickupStatusText(p.status)}
                    </span>
                    {p.tracking_number && <span className="font-mono text-xs">{p.tracking_number}</span>}
                    {p.error && <span className="text-warn-500">{`⚠ ${p.error}`}</span>}
                    <span className="flex-1" />
                    {p.status === "requested" && p.provider_pickup_id && (
                      <Button className={SMALL} disabled={running !== null} onClick={() => void check(p)}>
                        Status prüfen
                      </Button>
                    )}
                    {p.status !== "cancelled" && (
                      <Button className={SMALL}
                        title="Lokal verwerfen, Pakete wieder freigeben"
                        disabled={running !== null}
                        onClick={() => void discard(p)}
                      >
                        Verwerfen
                      </Button>
                    )}
                  </div>
                );
              })}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
