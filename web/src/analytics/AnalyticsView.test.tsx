import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { AnalyticsView as Analytics, LatencyReport } from "../api";
import { emptyAnalytics, installFakeBridge, removeShell, type FakeBridge } from "../test/fakeBridge";
import { AnalyticsView } from "./AnalyticsView";
import { formatDuration, formatRatio, ratingTone, statsLine, triggerText } from "./analyticsModel";

describe("analytics formats", () => {
  it.each([
    [4.26, "4,3 s"],
    [59.9, "59,9 s"],
    [0, "0,0 s"],
    [90, "1 min 30 s"],
    [119.6, "2 min 0 s"],
    [3600, "60 min 0 s"],
    [null, "–"],
  ])("duration %j reads %j", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    [2.0, "2"],
    [2.5, "2,5"],
    [33.33, "33,3"],
    [1234.5, "1.234,5"],
  ])("ratio %j reads %j", (value, text) => {
    expect(formatRatio(value)).toBe(text);
  });

  it.each([
    ["GRÜN — schnell", "ok"],
    ["GELB — brauchbar", "accent"],
    ["ORANGE — grenzwertig", "warn"],
    ["ROT — zu langsam", "warn"],
    ["noch keine Messung", "neutral"],
  ])("rating %j is %s", (rating, tone) => {
    expect(ratingTone(rating)).toBe(tone);
  });

  it("writes the statistics line in singular, plural and without values", () => {
    expect(statsLine({ count: 1, p90_s: 4, max_s: 4 }, "h")).toBe("1 Messung · P90 4,0 s · max 4,0 s · h");
    expect(statsLine({ count: 0, p90_s: null, max_s: null }, "h")).toBe("0 Messungen · P90 – · max – · h");
  });

  it.each([
    ["push", "connecting", "· Auslöser Push (verbindet …)"],
    ["push", "connected", "· Auslöser Push (verbunden)"],
    ["push", "error", "· Auslöser Push (Verbindungsfehler)"],
    ["push", "stalled", "· Auslöser Push (keine Daten vom Relay)"],
    ["push", "off", "· Auslöser Push (getrennt)"],
    ["poll", "off", "· Auslöser Polling"],
    ["manual", "off", "· Auslöser Manuell"],
    ["batch", "off", "· Auslöser Batch"],
  ])("trigger %s in state %s reads %j", (mode, state, text) => {
    expect(triggerText(mode, state)).toBe(text);
  });
});

const report = (fields: Partial<LatencyReport> = {}): LatencyReport => ({
  trigger_mode: "push",
  push_state: "connected",
  poll: { count: 1, median_s: 4.26, p90_s: 4.26, max_s: 4.26 },
  poll_samples: [
    { external_id: "17-01", account: "demo", created_at_remote: "2025-01-15 14:00:00", first_seen_at: "2025-01-15 14:07:00", seconds: 90 },
  ],
  push: { count: 0, median_s: null, p90_s: null, max_s: null },
  push_samples: [
    { topic: "", kennung: "", relay_received_at: "", app_received_at: "2025-01-15 14:07:00", relay_to_app_s: 0.4, order_to_app_s: null },
  ],
  relay: null,
  relay_error: "Relay nicht erreichbar (Zeitüberschreitung)",
  bewertung: "ORANGE — grenzwertig",
  ...fields,
});

const figures: Analytics = {
  ...emptyAnalytics,
  orders: 12,
  items: 20,
  buyers: 8,
  revenue: "1234.5",
  avg_items_per_buyer: 2,
  avg_order_value: "102.88",
  auction_share_percent: 33.33,
  printed_items: 20,
  unprinted_items: 0,
  packed_items: 3,
  top_customers: [{ buyer_id: 4, username: "anna", full_name: "Anna B.", orders: 3, items: 5, revenue: "300.00" }],
  one_time_buyers: 6,
  returning_buyers: 2,
  repeat_rate_percent: 25,
  sessions_total: 3,
};

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  cleanup();
  removeShell();
});

const tile = (label: string) => screen.getByRole("group", { name: label });

describe("analytics view", () => {
  it("shows the figure tiles and the top customers", async () => {
    bridge.answer("latency_report", report());
    render(<AnalyticsView analytics={figures} />);
    expect(tile("Umsatz").textContent).toContain("1.234,50\u00a0€");
    expect(tile("Bestellungen").textContent).toContain("20 Artikel");
    expect(tile("Kunden").textContent).toContain("Ø 2 Artikel je Kunde");
    expect(tile("Ø Bestellwert").textContent).toContain("33,3 % Auktionen");
    expect(within(tile("Etiketten gedruckt")).getByTestId("figure-value").className).toContain("text-ok-500");
    expect(tile("Gepackt").textContent).toContain("von 20 Artikeln");
    expect(tile("Wiederkäufer-Rate").textContent).toBe(
      "Wiederkäufer-Rate25 %2 wiederkehrend · 6 einmalig · über 3 Sessions",
    );
    const rows = within(screen.getByRole("table")).getAllByRole("row");
    expect(rows[1].textContent).toBe("1annaAnna B.35300,00\u00a0€");
    await screen.findByTestId("latency-rating");
  });

  it("marks unprinted labels in the accent colour and shows the empty state without orders", () => {
    bridge.hang("latency_report");
    const view = render(<AnalyticsView analytics={{ ...figures, unprinted_items: 2 }} />);
    expect(within(tile("Etiketten gedruckt")).getByTestId("figure-value").className).toContain("text-amber-400");
    view.rerender(<AnalyticsView analytics={emptyAnalytics} />);
    expect(screen.getByRole("heading", { name: "Noch keine Auswertung" })).toBeTruthy();
    view.rerender(<AnalyticsView analytics={null} />);
    expect(screen.getByRole("heading", { name: "Noch keine Auswertung" })).toBeTruthy();
  });

  it("shows the latency header, details with the relay's error, and the samples", async () => {
    bridge.answer("latency_report", report());
    render(<AnalyticsView analytics={null} />);
    const rating = await screen.findByTestId("latency-rating");
    expect(rating.textContent).toBe("ORANGE — grenzwertig");
    expect(rating.className).toContain("text-warn-500");
    expect(screen.getByTestId("latency-trigger").textContent).toBe("· Auslöser Push (verbunden)");

    await userEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(tile("Polling (Sichtbarkeit)").textContent).toBe(
      "Polling (Sichtbarkeit)4,3 s1 Messung · P90 4,3 s · max 4,3 s · first_seen − creationDate",
    );
    expect(tile("Push (Relay → Bestellung)").textContent).toContain("–0 Messungen · P90 – · max – · creationDate → App-Empfang");
    expect(tile("Relay-Messstand").textContent).toContain("Relay nicht erreichbar (Zeitüberschreitung)");
    expect(screen.getByText("Push-Ereignisse (letzte 1)")).toBeTruthy();
    expect(screen.getByText("?")).toBeTruthy();
    expect(screen.getByText("Relay → App 0,4 s")).toBeTruthy();
    expect(screen.getByText("1 min 30 s")).toBeTruthy();
    expect(screen.getAllByText("15.01.25, 15:07")).toHaveLength(2); // one push, one poll sample
    expect(screen.getByRole("button", { name: "Schließen" })).toBeTruthy();
  });

  it("shows the relay's figures, or that it has none yet", async () => {
    bridge.answerOnce("latency_report", report({ relay: { messungen: 7, median_s: 2.5, bewertung: null }, relay_error: null }));
    bridge.answer("latency_report", report({ relay: null, relay_error: null }));
    render(<AnalyticsView analytics={null} />);
    await screen.findByTestId("latency-rating");
    await userEvent.click(screen.getByRole("button", { name: "Details" }));
    expect(tile("Relay-Messstand").textContent).toBe("Relay-Messstand2,5 s7 Push-Messungen · –");
    await userEvent.click(screen.getByRole("button", { name: "Aktualisieren" }));
    await waitFor(() => expect(tile("Relay-Messstand").textContent).toContain("Noch keine Messungen am Relay."));
  });

  it("keeps the old report when a refresh fails and shows the failure in the header", async () => {
    bridge.answerOnce("latency_report", report());
    bridge.reject("latency_report", "Datenbankfehler: gesperrt");
    render(<AnalyticsView analytics={figures} />);
    await screen.findByTestId("latency-rating");
    await userEvent.click(screen.getByRole("button", { name: "Aktualisieren" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Datenbankfehler: gesperrt");
    expect(screen.getByTestId("latency-rating").textContent).toBe("ORANGE — grenzwertig");
    expect(tile("Umsatz")).toBeTruthy();
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "error", message: "Datenbankfehler: gesperrt" }]);
  });
});
