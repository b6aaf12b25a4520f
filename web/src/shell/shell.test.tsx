import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { OrderView, SessionView } from "../api";
import { type FakeBridge, finishedSetup, installFakeBridge, removeShell } from "../test/fakeBridge";
import { item, plan, session, shipment } from "../test/records";
import { chooseSelection, sessionFilter, type Selection } from "./selection";
import { Shell } from "./Shell";
import { type ViewProps, viewSlots } from "./slots";
import { CHANNEL_REFRESH_MS, UPDATE_CHECK_DELAY_MS } from "./useShell";

const order = (id: number): OrderView => ({
  id,
  external_id: `O-${id}`,
  session_id: 1,
  buyer_id: 1,
  buyer_username: "anna",
  buyer_name: null,
  buyer_city: null,
  buyer_country: null,
  created_at_remote: "2025-03-05 13:07:00",
  payment_status: "paid",
  status: "new",
  total_amount: "5.00",
  currency: "EUR",
  items: [],
  cancel_requested: false,
});

// Stands in for the views: shows what the shell hands over and offers its actions.
function Probe(props: ViewProps) {
  return (
    <section aria-label="Probe">
      <p data-testid="orders">{props.orders.map((o) => o.external_id).join(",")}</p>
      <p data-testid="filter">{String(props.sessionFilter)}</p>
      <p data-testid="queue">{props.queue ? props.queue.pending : "–"}</p>
      <p data-testid="news">{props.saleNews}</p>
      <button type="button" onClick={props.toggleFullScreen}>
        Vollbild
      </button>
      <button type="button" onClick={() => props.runAction(async () => "Erledigt.")}>
        Gelingt
      </button>
      <button
        type="button"
        onClick={() =>
          props.runAction(async () => {
            throw "Drucker nicht erreichbar";
          })
        }
      >
        Scheitert
      </button>
      <button
        type="button"
        onClick={() =>
          props.runAction(async () => {
            props.error("Liste nicht neu geladen");
            return "Gebucht.";
          })
        }
      >
        Meldet unterwegs
      </button>
    </section>
  );
}

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  viewSlots.live = Probe;
  viewSlots.packing = Probe;
});
afterEach(() => {
  cleanup();
  removeShell();
  delete viewSlots.live;
  delete viewSlots.packing;
  vi.useRealTimers();
});

async function started() {
  render(<Shell />);
  await waitFor(() => expect(bridge.count("session_analytics")).toBeGreaterThan(0));
  await waitFor(() => expect(bridge.count("setup_status")).toBe(1));
}
const listReads = () => ["list_orders", "list_customer_groups", "list_shipments", "session_analytics"].map((c) => bridge.callsOf(c));

describe("the selection", () => {
  const s1 = session(1, "Montag");
  const s2 = session(2, "Sonntag");
  const s3 = session(3, "Dienstag");
  // The last argument: the newest session when the current selection was chosen or kept.
  it.each<[string, Selection, SessionView[], number | null, Selection, number | null]>([
    ["nothing, no sessions", null, [], null, null, null],
    ["nothing, one session", null, [s2], null, 2, 2],
    ["nothing, two sessions: the newest", null, [s2, s1], null, 2, 2],
    ["an older session picked by hand stays", 1, [s2, s1], 2, 1, 1],
    ["an older session picked by hand stays when a newer one appears", 1, [s3, s2, s1], 2, 1, 1],
    ["the newest stays while nothing newer appears", 2, [s2, s1], 2, 2, 2],
    ["the newest moves to a newer session", 2, [s3, s2, s1], 2, 3, 3],
    ["a removed session gives the newest", 7, [s2, s1], 7, 2, 2],
    ["a removed last session gives none", 7, [], 7, null, null],
    ["all stays", "all", [s3, s2, s1], 2, "all", null],
  ])("%s", (_, current, sessions, newestBefore, chosen, filter) => {
    expect(chooseSelection(current, sessions, newestBefore)).toBe(chosen);
    expect(sessionFilter(chosen)).toBe(filter);
  });

  // The window stays open from one stream to the next: ingest opens a new session.
  it("follows the next stream when the newest was selected, and keeps a session picked by hand", async () => {
    bridge.answer("list_sessions", [s2, s1]);
    await started();
    const select = () => screen.getByRole("combobox", { name: "Session" }) as HTMLSelectElement;
    await waitFor(() => expect(screen.getByTestId("filter").textContent).toBe("2"));

    bridge.answer("list_sessions", [s3, s2, s1]);
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(screen.getByTestId("filter").textContent).toBe("3"));
    expect(select().value).toBe("3");
    await waitFor(() => expect(listReads().every((calls) => calls.at(-1)?.sessionId === 3)).toBe(true));

    await userEvent.selectOptions(select(), "Montag");
    await waitFor(() => expect(screen.getByTestId("filter").textContent).toBe("1"));
    bridge.answer("list_sessions", [session(4, "Mittwoch"), s3, s2, s1]);
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(within(select()).getAllByRole("option")).toHaveLength(5));
    await waitFor(() => expect(listReads().every((calls) => calls.at(-1)?.sessionId === 1)).toBe(true));
    expect(select().value).toBe("1");
    expect(screen.getByTestId("filter").textContent).toBe("1");

    // Picking the newest by hand follows the next stream again.
    await userEvent.selectOptions(select(), "Mittwoch");
    await waitFor(() => expect(screen.getByTestId("filter").textContent).toBe("4"));
    bridge.answer("list_sessions", [session(5, "Donnerstag"), session(4, "Mittwoch"), s3, s2, s1]);
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(screen.getByTestId("filter").textContent).toBe("5"));
  });

  it.each([
    ["no sessions", [], ["Keine Session"], null, ""],
    ["one session", [session(1, "Montag")], ["Montag"], 1, "2 Bestellungenohne 1 stornierte1.234,50\u00a0€"],
    ["two sessions", [session(2, "Sonntag"), session(1, "Montag")], ["Sonntag", "Montag", "Alle Sessions"], 2, "2 Bestellungen"],
  ])("with %s the selector offers its options and the lists are read with the chosen filter", async (_, sessions, options, filter, figures) => {
    bridge.answer("list_sessions", sessions);
    // The header counts as the views' figures do: the cancelled order is named, not counted.
    bridge.answer("list_orders", [order(1), order(2), { ...order(3), payment_status: "cancelled" }]);
    await started();
    const select = screen.getByRole("combobox", { name: "Session" });
    expect(within(select).getAllByRole("option").map((o) => o.textContent)).toEqual(options);
    await waitFor(() => expect(listReads().every((calls) => calls.at(-1)?.sessionId === filter)).toBe(true));
    expect(screen.getByRole("banner").textContent).toContain(figures);
  });

  it("reads everything for all sessions with the filter null and hides the figures", async () => {
    bridge.answer("list_sessions", [session(2, "Sonntag"), session(1, "Montag")]);
    await started();
    bridge.clearCalls();
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Session" }), "Alle Sessions");
    await waitFor(() => expect(listReads().every((calls) => calls.length === 1 && calls[0].sessionId === null)).toBe(true));
    expect(screen.getByRole("banner").textContent).not.toContain("Bestellungen");
    expect(screen.getByTestId("filter").textContent).toBe("null");
  });

  it("says that all sessions show the newest 1.000 orders once the core's window is full", async () => {
    bridge.answer("list_sessions", [session(2, "Sonntag"), session(1, "Montag")]);
    bridge.answer("list_orders", (args: Record<string, unknown>) =>
      args.sessionId === null ? Array.from({ length: 1000 }, (_, i) => order(i + 1)) : [order(1)],
    );
    await started();
    expect(screen.queryByTestId("header-window")).toBeNull();
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Session" }), "Alle Sessions");
    await waitFor(() =>
      expect(screen.getByTestId("header-window").textContent).toBe("neueste 1.000Bestellungen"),
    );
    expect(screen.getByTestId("header-window").title).toContain("ältere über die Auswahl ihrer Session");
  });

  it("selects the newest remaining session when the selected one is gone", async () => {
    bridge.answer("list_sessions", [session(2, "Sonntag"), session(1, "Montag")]);
    await started();
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Session" }), "Montag");
    await waitFor(() => expect(screen.getByTestId("filter").textContent).toBe("1"));
    bridge.answer("list_sessions", [session(2, "Sonntag")]);
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(screen.getByTestId("filter").textContent).toBe("2"));
    expect((screen.getByRole("combobox", { name: "Session" }) as HTMLSelectElement).value).toBe("2");
  });
});

describe("news of new sales", () => {
  const sale = (id: number, seq: number, sessionId = 1): OrderView => ({
    ...order(id),
    session_id: sessionId,
    items: [item({ id: id * 10, sequence_no: seq, title: `Artikel ${seq}` })],
  });
  const news = () => screen.getByTestId("news").textContent;

  it("says a sale that a reload of the same session brings, but not the lists of another session", async () => {
    bridge
      .answer("list_sessions", [session(2, "Sonntag"), session(1, "Montag")])
      .answer("list_orders", (args: Record<string, unknown>) => (args.sessionId === 1 ? [sale(1, 1, 1)] : [sale(2, 351, 2)]));
    await started();
    await waitFor(() => expect(screen.getByTestId("orders").textContent).toBe("O-2"));
    expect(news()).toBe("");

    bridge.answer("list_orders", (args: Record<string, unknown>) => (args.sessionId === 1 ? [sale(1, 1, 1)] : [sale(3, 352, 2), sale(2, 351, 2)]));
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(news()).toBe("Neuer Verkauf #352 — Artikel 352, anna."));

    // Another session chosen by hand: its sales are not new.
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Session" }), "Montag");
    await waitFor(() => expect(screen.getByTestId("orders").textContent).toBe("O-1"));
    expect(news()).toBe("Neuer Verkauf #352 — Artikel 352, anna.");
  });

  it("says the first sale of a new stream, whose session the selection follows by itself", async () => {
    bridge.answer("list_sessions", [session(1, "Montag")]).answer("list_orders", [sale(1, 7, 1)]);
    await started();
    await waitFor(() => expect(screen.getByTestId("orders").textContent).toBe("O-1"));
    bridge
      .answer("list_sessions", [session(2, "Dienstag"), session(1, "Montag")])
      .answer("list_orders", (args: Record<string, unknown>) => (args.sessionId === 2 ? [sale(5, 1, 2)] : [sale(1, 7, 1)]));
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(news()).toBe("Neuer Verkauf #001 — Artikel 1, anna."));
  });
});

describe("keys", () => {
  it.each([
    ["1", "Live-Verlauf"],
    ["2", "Nach Kunde"],
    ["3", "Packmodus"],
    ["4", "Versand"],
    ["5", "Auswertung"],
    ["7", "Belege"],
  ])("Strg+%s from the search field shows %s and types nothing", async (digit, title) => {
    await started();
    const user = userEvent.setup();
    await user.click(screen.getByRole("searchbox", { name: "Suche" }));
    await user.keyboard("ab");
    await user.keyboard(`{Control>}${digit}{/Control}`);
    expect(within(screen.getByRole("banner")).getByRole("heading", { name: title })).toBeTruthy();
    await user.keyboard(`{Control>}1{/Control}`);
    expect((screen.getByRole("searchbox", { name: "Suche" }) as HTMLInputElement).value).toBe("ab");
  });

  it("Strg+6 toggles the settings dialog; Meta works as well", async () => {
    await started();
    const user = userEvent.setup();
    await user.keyboard("{Control>}6{/Control}");
    expect(screen.getByRole("dialog", { name: "Einstellungen" })).toBeTruthy();
    await user.keyboard("{Meta>}6{/Meta}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("Escape closes the dialog and ends packing full-screen in one stroke", async () => {
    await started();
    const user = userEvent.setup();
    await user.keyboard("{Control>}3{/Control}");
    await user.click(screen.getByRole("button", { name: "Vollbild" }));
    expect(screen.queryByRole("navigation", { name: "Ansichten" })).toBeNull();
    expect(screen.queryByRole("banner")).toBeNull();
    await user.keyboard("{Control>}6{/Control}");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("navigation", { name: "Ansichten" })).toBeTruthy();
  });

  it("keeps full-screen on while another view shows its sidebar and header", async () => {
    await started();
    const user = userEvent.setup();
    await user.keyboard("{Control>}3{/Control}");
    await user.click(screen.getByRole("button", { name: "Vollbild" }));
    await user.keyboard("{Control>}1{/Control}");
    expect(screen.getByRole("navigation", { name: "Ansichten" })).toBeTruthy();
    await user.keyboard("{Control>}3{/Control}");
    expect(screen.queryByRole("navigation", { name: "Ansichten" })).toBeNull();
  });
});

describe("the settings frame", () => {
  it("opens from the sidebar, closes by ✕ and by a press on the backdrop, and stays open over a reload", async () => {
    await started();
    const user = userEvent.setup();
    const button = screen.getByRole("button", { name: "Einstellungen" });
    expect(button.getAttribute("title")).toBe("Einstellungen (Strg+6)");
    await user.click(button);
    const dialog = screen.getByRole("dialog", { name: "Einstellungen" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    const reads = bridge.count("list_orders");
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(bridge.count("list_orders")).toBe(reads + 1));
    expect(screen.getByRole("dialog")).toBeTruthy();
    await user.click(within(dialog).getByRole("heading", { name: "Einstellungen" }));
    expect(screen.getByRole("dialog")).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Einstellungen schließen" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(button);
    await user.click(screen.getByTestId("settings-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the settings dialog and the keyboard", () => {
  it("takes the focus when it opens, keeps Tab inside and gives the focus back when it closes", async () => {
    await started();
    const user = userEvent.setup();
    const vollbild = screen.getByRole("button", { name: "Vollbild" });
    vollbild.focus();
    await user.keyboard("{Control>}6{/Control}");
    const dialog = screen.getByRole("dialog", { name: "Einstellungen" });
    expect(dialog.contains(document.activeElement)).toBe(true);
    // However often Tab and Shift+Tab are pressed, the page behind the backdrop gets no focus.
    for (let i = 0; i < 60; i += 1) {
      await user.tab({ shift: i % 7 === 6 });
      expect(dialog.contains(document.activeElement)).toBe(true);
    }
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(vollbild);
  });

  it("cycles from the last stop to the first and back", async () => {
    await started();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Einstellungen" }));
    const dialog = screen.getByRole("dialog", { name: "Einstellungen" });
    const close = within(dialog).getByRole("button", { name: "Einstellungen schließen" });
    close.focus();
    await user.tab({ shift: true });
    expect(dialog.contains(document.activeElement)).toBe(true);
    expect(document.activeElement).not.toBe(close);
    await user.tab();
    expect(document.activeElement).toBe(close);
  });
});

describe("events and reloads", () => {
  it("stores the print-status payload, then reloads", async () => {
    await started();
    const reads = bridge.count("list_orders");
    act(() => bridge.emit("print-status", { pending: 4, failed: 0, done: 1, unprinted_items: 2 }));
    expect(screen.getByTestId("queue").textContent).toBe("4");
    await waitFor(() => expect(bridge.count("list_orders")).toBe(reads + 1));
  });

  it.each(["sync-status", "push-status"])("%s re-reads only the channels", async (event) => {
    await started();
    await waitFor(() => expect(bridge.count("list_channels")).toBeGreaterThan(0));
    bridge.clearCalls();
    bridge.answer("list_channels", [{ platform: "ebay", display_name: "laden42", marketplace: "EBAY_DE", state: "ok", last_sync_at: null, last_checked: null, message: null }]);
    act(() => bridge.emit(event, { status: "ok" }));
    await waitFor(() => expect(screen.getByText("verbunden")).toBeTruthy());
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["list_channels"]);
  });

  it("shows the lists of the latest reload when an earlier one answers after it", async () => {
    bridge.answer("list_orders", [order(1)]);
    await started();
    await waitFor(() => expect(screen.getByTestId("orders").textContent).toBe("O-1"));
    const late = bridge.deferOnce("list_orders");
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(bridge.count("list_orders")).toBeGreaterThan(1));
    bridge.answer("list_orders", [order(3)]);
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(screen.getByTestId("orders").textContent).toBe("O-3"));
    await act(async () => late.resolve([order(2)]));
    expect(screen.getByTestId("orders").textContent).toBe("O-3");
  });

  it("keeps the old lists and logs the text when a reload fails", async () => {
    bridge.answer("list_orders", [order(1), order(2)]);
    await started();
    await waitFor(() => expect(screen.getByTestId("orders").textContent).toBe("O-1,O-2"));
    bridge.rejectOnce("list_customer_groups", "Datenbankfehler: gesperrt.");
    bridge.answer("list_orders", [order(3)]);
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Datenbankfehler: gesperrt."));
    expect(screen.getByTestId("orders").textContent).toBe("O-1,O-2");
    expect(bridge.callsOf("log_frontend")).toContainEqual({ level: "error", message: "Datenbankfehler: gesperrt." });
    // The next event tries again and clears the banner.
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(screen.getByTestId("orders").textContent).toBe("O-3"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps the lists and the channels when channels and queue counts fail, silently", async () => {
    await started();
    bridge.reject("list_channels", "weg").reject("print_queue_stats", "weg");
    act(() => bridge.emit("orders-updated"));
    await waitFor(() => expect(bridge.callsOf("print_queue_stats").length).toBeGreaterThan(1));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Kein Kanal verknüpft")).toBeTruthy();
  });

  it("shows an action's text as the notice, and a later failure in the banner in its place", async () => {
    await started();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Gelingt" }));
    expect(screen.getByRole("status").textContent).toContain("Erledigt.");
    const reads = bridge.count("list_orders");
    await user.click(screen.getByRole("button", { name: "Scheitert" }));
    await waitFor(() => expect(bridge.count("list_orders")).toBe(reads + 1));
    expect(screen.getByRole("alert").textContent).toBe("Drucker nicht erreichbar");
    expect(bridge.callsOf("log_frontend")).toContainEqual({ level: "error", message: "Drucker nicht erreichbar" });
    // The old success does not stand beside the new failure.
    expect(screen.queryByText("Erledigt.")).toBeNull();
  });

  it("leaves a view's notice and error behind when another view is shown", async () => {
    await started();
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Gelingt" }));
    expect(screen.getByText("Erledigt.")).toBeTruthy();
    await user.keyboard("{Control>}3{/Control}");
    expect(screen.queryByText("Erledigt.")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Scheitert" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Drucker nicht erreichbar"));
    await user.keyboard("{Control>}1{/Control}");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("keeps an error that a step of an action reported over the action's reload, beside its notice", async () => {
    await started();
    const reads = bridge.count("list_orders");
    await userEvent.click(screen.getByRole("button", { name: "Meldet unterwegs" }));
    await waitFor(() => expect(bridge.count("list_orders")).toBe(reads + 1));
    expect(screen.getByRole("alert").textContent).toBe("Liste nicht neu geladen");
    expect(screen.getByRole("status").textContent).toContain("Gebucht.");
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "error", message: "Liste nicht neu geladen" }]);
  });

  it("clears the shipping view's weight error once the corrected weight loaded the options", async () => {
    bridge
      .answer("list_shipments", [shipment({ id: 1, weight_kg: null })])
      .answer("list_package_sizes", [])
      .answer("pickup_preview", plan())
      .answer("list_pickups", [])
      .answer("suggest_package", { package: null, item_count: 2, weight_kg: null })
      .answer("shipment_options", [
        { code: "dhl:small", carrier_code: "dhl", carrier_name: "DHL", name: "DHL Paket bis 2 kg", price: "4.50", currency: "EUR", min_weight_kg: 0, max_weight_kg: 2, is_test: false },
      ]);
    await started();
    const user = userEvent.setup();
    await user.keyboard("{Control>}4{/Control}");
    await user.click(await screen.findByRole("button", { name: "Label kaufen …" }));
    await user.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(screen.getByRole("alert").textContent).toBe("Bitte ein Gewicht größer 0 eingeben (z. B. 1,25).");
    await user.type(screen.getByRole("textbox", { name: "Gewicht (kg)" }), "1,25");
    await user.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    await screen.findByRole("radio", { name: /DHL Paket bis 2 kg/ });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "error", message: "Bitte ein Gewicht größer 0 eingeben (z. B. 1,25)." }]);
  });
});

describe("start-up", () => {
  it.each([
    [
      "an unfinished setup shows the wizard alone",
      (b: FakeBridge) =>
        b
          .answer("setup_status", { ...finishedSetup, onboarding_done: false })
          .answer("set_onboarding", { ...finishedSetup, onboarding_done: false }),
      true,
    ],
    ["a finished setup shows the window", (b: FakeBridge) => b.answer("setup_status", { onboarding_done: true }), false],
    ["a failed setup_status keeps the wizard hidden", (b: FakeBridge) => b.reject("setup_status", "Befehl „setup_status“ nicht gefunden"), false],
  ])("%s", async (_, script, wizard) => {
    script(bridge);
    render(<Shell />);
    await waitFor(() => expect(bridge.count("setup_status")).toBe(1));
    await waitFor(() => expect(screen.queryByRole("navigation", { name: "Ansichten" }) === null).toBe(wizard));
    if (wizard) {
      expect(screen.getByRole("dialog", { name: "Einrichtung" })).toBeTruthy();
      await userEvent.click(await screen.findByRole("button", { name: "Später" }));
      await waitFor(() => expect(screen.getByRole("navigation", { name: "Ansichten" })).toBeTruthy());
      // The keyboard lands in the main view, not on nothing.
      expect(document.activeElement).toBe(screen.getByRole("main", { name: "Live-Verlauf" }));
    }
  });

  it("opens the wizard again on the page's own event", async () => {
    await started();
    const { emit } = await import("../bridge");
    act(() => emit("open-onboarding"));
    expect(screen.queryByRole("navigation", { name: "Ansichten" })).toBeNull();
  });

  it("announces an update once, 20 s after start, and re-reads the channels every minute", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    bridge.answer("updater.check", { version: "0.2.0", date: null, body: null });
    await started();
    const channelReads = bridge.count("list_channels");
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS - 1000));
    expect(bridge.count("updater.check")).toBe(0);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    await waitFor(() => expect(screen.getByText("Update 0.2.0 verfügbar — Einstellungen → Updates.")).toBeTruthy());
    await act(() => vi.advanceTimersByTimeAsync(CHANNEL_REFRESH_MS * 3));
    expect(bridge.count("updater.check")).toBe(1);
    expect(bridge.count("list_channels")).toBe(channelReads + 3);
  });

  it("shows nothing when the update check fails", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    bridge.reject("updater.check", "Zeitüberschreitung");
    await started();
    await act(() => vi.advanceTimersByTimeAsync(UPDATE_CHECK_DELAY_MS));
    await waitFor(() => expect(bridge.callsOf("log_frontend")).toContainEqual({ level: "warn", message: "Update-Prüfung fehlgeschlagen: Zeitüberschreitung" }));
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the channel list", () => {
  it("says until when a sync paused by eBay's call limit rests", async () => {
    bridge.answer("list_channels", [
      {
        platform: "ebay",
        display_name: "Verkäuferkonto",
        marketplace: "EBAY_DE",
        state: "paused",
        last_sync_at: null,
        last_checked: null,
        message: "eBay hat zu viele Anfragen gemeldet. Der Abgleich pausiert bis 14:07 Uhr.",
        resumes_at: "2025-03-05 13:07:00",
      },
    ]);
    await started();
    const list = screen.getByRole("region", { name: "Kanäle" });
    await waitFor(() => expect(within(list).getByRole("listitem").textContent).toBe("eBay LiveVerkäuferkontopausiert bis 14:07"));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows eBay's refused sign-in as an alert over the view, in the channel's words, with a way to the settings", async () => {
    bridge.answer("list_channels", [
      {
        platform: "ebay",
        display_name: "Verkäuferkonto",
        marketplace: "EBAY_DE",
        state: "refused",
        last_sync_at: null,
        last_checked: null,
        message: "eBay hat die Anmeldung abgelehnt: …",
      },
    ]);
    await started();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("eBay hat die Anmeldung abgelehnt (abgelaufen oder widerrufen) — es kommen keine Verkäufe an");
    const list = screen.getByRole("region", { name: "Kanäle" });
    expect(within(list).getByRole("listitem").textContent).toBe("eBay LiveVerkäuferkontoAnmeldung abgelehnt");
    await userEvent.click(within(alert).getByRole("button", { name: "eBay-Einstellungen öffnen" }));
    expect(screen.getByRole("dialog", { name: "Einstellungen" })).toBeTruthy();
  });

  it("names platforms and states and explains each row on hover", async () => {
    bridge.answer("list_channels", [
      { platform: "ebay", display_name: "laden42", marketplace: "EBAY_DE", state: "ok", last_sync_at: "2025-03-05 13:07:00", last_checked: null, message: null },
      { platform: "relay", display_name: "Push (Relay)", marketplace: "relay.example", state: "error", last_sync_at: null, last_checked: null, message: "Relay nicht erreichbar" },
      { platform: "demo", display_name: "Demo-Konto", marketplace: "EBAY_DE", state: "local", last_sync_at: null, last_checked: null, message: null },
      { platform: "etsy", display_name: "x", marketplace: "", state: "pending", last_sync_at: null, last_checked: null, message: null },
      { platform: "relay", display_name: "Push (Relay)", marketplace: "relay.example", state: "stalled", last_sync_at: null, last_checked: null, message: "keine Daten vom Relay seit 14:03:12" },
      { platform: "relay", display_name: "Push (Relay)", marketplace: "relay.example", state: "connecting", last_sync_at: null, last_checked: null, message: null },
      { platform: "relay", display_name: "Push (Relay)", marketplace: "relay.example", state: "off", last_sync_at: null, last_checked: null, message: null },
    ]);
    await started();
    const list = screen.getByRole("region", { name: "Kanäle" });
    await waitFor(() => expect(within(list).getAllByRole("listitem")).toHaveLength(7));
    expect(within(list).getAllByRole("listitem").map((li) => [li.textContent, li.getAttribute("title")])).toEqual([
      ["eBay Liveladen42verbunden", "eBay Live · laden42 · verbunden · letzter Abgleich 05.03.25, 14:07"],
      ["Push-VerbindungPush (Relay)Verbindungsfehler", "Relay nicht erreichbar"],
      ["DemoDemo-Kontolokal", "Demo · Demo-Konto · lokal"],
      ["etsyxnoch kein Abgleich", "etsy · x · noch kein Abgleich"],
      ["Push-VerbindungPush (Relay)keine Daten vom Relay", "keine Daten vom Relay seit 14:03:12"],
      ["Push-VerbindungPush (Relay)verbindet …", "Push-Verbindung · Push (Relay) · verbindet …"],
      ["Push-VerbindungPush (Relay)getrennt", "Push-Verbindung · Push (Relay) · getrennt"],
    ]);
  });
});
