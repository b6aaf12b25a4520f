import { useCallback, useEffect, useState } from "react";
import type { LatencyReport, LatencyStats } from "../api";
import { api } from "../api";
import { formatDateTime, formatMoney } from "../format";
import type { ViewProps } from "../shell/slots";
import { Button, EmptyState } from "../ui";
import { FigureTile } from "../ui/FigureTile";
import { RATING_CLASS, formatDuration, formatRatio, ratingTone, statsLine, triggerText } from "./analyticsModel";

export type AnalyticsViewProps = Pick<ViewProps, "analytics">;


const TARGETS =
  "Zielwerte: unter 20 s grün, bis 2 min brauchbar, bis 10 min grenzwertig (dann Push nutzen), darüber Konzept anpassen. Der Erstsync (90 Tage) zählt nicht mit. Mock-Daten liefern keine echte Latenz — die Zahlen werden erst mit echten Verkäufen aussagekräftig.";

function StatsTile({ label, stats, hint }: { label: string; stats: LatencyStats; hint: string }) {
  return <FigureTile label={label} value={formatDuration(stats.median_s)} line={statsLine(stats, hint)} />;
}

function LatencyPanel() {
  const [report, setReport] = useState<LatencyReport | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [details, setDetails] = useState(false);

  const refresh = useCallback(async () => {
    try {
      setReport(await api.latencyReport());
      setFailure(null);
    } catch (error) {
      const text = String(error);
      setFailure(text);
      void api.logFrontend("error", text);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  return (
    <section className="flex shrink-0 flex-col gap-3 rounded-lg border border-ink-line bg-ink-900 px-4 py-3">
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <h2 className="font-display font-semibold tracking-wide uppercase">Latenz · Verkauf → App</h2>
        {report && (
          <>
            <span data-testid="latency-rating" className={RATING_CLASS[ratingTone(report.bewertung)]}>
              {report.bewertung}
            </span>
            <span data-testid="latency-trigger" className="text-fog-500">
              {triggerText(report.trigger_mode, report.push_state)}
            </span>
          </>
        )}
        {failure && (
          <span role="alert" className="text-warn-500">
            {failure}
          </span>
        )}
        <span className="flex-1" />
        <Button onClick={() => void refresh()}>
          Aktualisieren
        </Button>
        <Button onClick={() => setDetails((open) => !open)}>
          {details ? "Schließen" : "Details"}
        </Button>
      </div>
      {details && report && (
        <div className="flex flex-col gap-3">
          <div className="grid grid-cols-3 gap-3">
            <StatsTile label="Polling (Sichtbarkeit)" stats={report.poll} hint="first_seen − creationDate" />
            <StatsTile label="Push (Relay → Bestellung)" stats={report.push} hint="creationDate → App-Empfang" />
            <FigureTile
              label="Relay-Messstand"
              value={report.relay ? formatDuration(report.relay.median_s) : "–"}
              line={
                report.relay
                  ? `${report.relay.messungen} Push-Messungen · ${report.relay.bewertung ?? "–"}`
                  : (report.relay_error ?? "Noch keine Messungen am Relay.")
              }
            />
          </div>
          <p className="text-xs text-fog-500">{TARGETS}</p>
          {report.push_samples.length > 0 && (
            <div className="flex flex-col gap-1 text-xs">
              <h3 className="font-mono text-[11px] tracking-wide text-fog-500 uppercase">
                {`Push-Ereignisse (letzte ${report.push_samples.length})`}
              </h3>
              {report.push_samples.map((sample, index) => (
                <div key={index} className="flex gap-3">
                  <span className="font-mono">{sample.topic || "?"}</span>
                  <span className="font-mono">{sample.kennung || "–"}</span>
                  <span>{formatDateTime(sample.app_received_at)}</span>
                  <span className="text-fog-500">
                    {`Relay → App ${formatDuration(sample.relay_to_app_s)}` +
                      (sample.order_to_app_s !== null && sample.order_to_app_s !== undefined
                        ? ` · Verkauf → App ${formatDuration(sample.order_to_app_s)}`
                        : "")}
                  </span>
                </div>
              ))}
            </div>
          )}
          {report.poll_samples.length > 0 && (
            <div className="flex flex-col gap-1 text-xs">
              <h3 className="font-mono text-[11px] tracking-wide text-fog-500 uppercase">
                {`Polling-Stichproben (letzte ${report.poll_samples.length})`}
              </h3>
              {report.poll_samples.map((sample, index) => (
                <div key={index} className="flex gap-3">
                  <span className="font-mono">{sample.external_id}</span>
                  <span className="text-fog-500">{sample.account}</span>
                  <span>{formatDateTime(sample.first_seen_at)}</span>
                  <span className="font-mono">{formatDuration(sample.seconds)}</span>
                </div>
              ))}
            </div>
          )}
        </div>
      )}
    </section>
  );
}

export function AnalyticsView({ analytics }: AnalyticsViewProps) {
  const a = analytics;
  return (
    <div className="flex h-full min-h-0 flex-col gap-4 overflow-y-auto pr-1">
      <LatencyPanel />
      {!a || a.orders === 0 ? (
        <EmptyState
          title="Noch keine Auswertung"
          hint="Sobald Verkäufe in der gewählten Session vorliegen, erscheinen hier Umsatz, Artikelzahlen, Top-Kunden und Kunden-Insights."
        />
      ) : (
        <>
          <div className="grid grid-cols-4 gap-3">
            <FigureTile label="Umsatz" value={formatMoney(a.revenue)} />
            <FigureTile label="Bestellungen" value={String(a.orders)} line={`${a.items} Artikel`} />
            <FigureTile label="Kunden" value={String(a.buyers)} line={`Ø ${formatRatio(a.avg_items_per_buyer)} Artikel je Kunde`} />
            <FigureTile
              label="Ø Bestellwert"
              value={formatMoney(a.avg_order_value)}
              line={`${formatRatio(a.auction_share_percent)} % Auktionen`}
            />
          </div>
          <div className="grid grid-cols-3 gap-3">
            <FigureTile
              label="Etiketten gedruckt"
              value={String(a.printed_items)}
              valueClass={a.unprinted_items > 0 ? "text-amber-400" : "text-ok-500"}
              line={`${a.unprinted_items} offen`}
            />
            <FigureTile label="Gepackt" value={String(a.packed_items)} line={`von ${a.items} Artikeln`} />
            <FigureTile
              label="Wiederkäufer-Rate"
              value={`${formatRatio(a.repeat_rate_percent)} %`}
              line={`${a.returning_buyers} wiederkehrend · ${a.one_time_buyers} einmalig · über ${a.sessions_total} Sessions`}
            />
          </div>
          <section className="flex flex-col gap-2">
            <h2 className="font-display text-lg font-semibold tracking-wide uppercase">Top-Kunden</h2>
            <table className="w-full border-separate border-spacing-y-1 text-sm">
              <thead className="font-mono text-[10px] tracking-wider text-fog-500 uppercase">
                <tr>
                  <th className="px-3 text-left font-normal">#</th>
                  <th className="px-3 text-left font-normal">Käufer</th>
                  <th className="px-3 text-right font-normal">Bestellungen</th>
                  <th className="px-3 text-right font-normal">Artikel</th>
                  <th className="px-3 text-right font-normal">Umsatz</th>
                </tr>
              </thead>
              <tbody>
                {a.top_customers.map((customer, index) => (
                  <tr key={customer.buyer_id}>
                    <td className="rounded-l-lg border-y border-l border-ink-line bg-ink-900 px-3 py-2 font-mono text-fog-500">
                      {index + 1}
                    </td>
                    <td className="border-y border-ink-line bg-ink-900 px-3 py-2">
                      <span className="font-mono text-amber-400">{customer.username}</span>
                      {customer.full_name && <span className="ml-2 text-xs text-fog-500">{customer.full_name}</span>}
                    </td>
                    <td className="border-y border-ink-line bg-ink-900 px-3 py-2 text-right">{customer.orders}</td>
                    <td className="border-y border-ink-line bg-ink-900 px-3 py-2 text-right">{customer.items}</td>
                    <td className="rounded-r-lg border-y border-r border-ink-line bg-ink-900 px-3 py-2 text-right font-display font-semibold">
                      {formatMoney(customer.revenue)}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        </>
      )}
    </div>
  );
}
