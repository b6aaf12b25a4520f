import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { PackageSize, ShipmentView, ShippingOption } from "../api";
import { fakeShell } from "../test/actionRunner";
import { installFakeBridge, removeShell, type FakeBridge } from "../test/fakeBridge";
import { bought, plan, shipment } from "../test/records";
import { LONG_NAME, realShipments } from "../test/realDay";
import { ProviderWaitIndicator } from "./ProviderWaitIndicator";
import { ShippingView } from "./ShippingView";
import { postageSum, statusCounts, weightLimit } from "./shippingModel";

let bridge: FakeBridge;
let log: string[];
let shell: ReturnType<typeof fakeShell>;

const sizes: PackageSize[] = [
  { id: 1, name: "Klein", length_cm: 25, width_cm: 17.5, height_cm: 10, max_weight_kg: 2, carrier: null, service: null, active: true },
  { id: 2, name: "Groß", length_cm: 60, width_cm: 40, height_cm: 40, max_weight_kg: 31.5, carrier: null, service: null, active: true },
  { id: 3, name: "Alt", length_cm: 1, width_cm: 1, height_cm: 1, max_weight_kg: 1, carrier: null, service: null, active: false },
];

const option = (fields: Partial<ShippingOption> = {}): ShippingOption => ({
  code: "dhl:small",
  carrier_code: "dhl",
  carrier_name: "DHL",
  name: "DHL Paket bis 2 kg",
  price: "4.50",
  currency: "EUR",
  min_weight_kg: 0,
  max_weight_kg: 2,
  is_test: false,
  ...fields,
});

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answer("pickup_preview", plan()).answer("list_pickups", []).answer("list_package_sizes", sizes);
  bridge.answer("suggest_package", { package: null, item_count: 2, weight_kg: null });
  shell = fakeShell();
  log = shell.log;
});
afterEach(() => {
  cleanup();
  removeShell();
  vi.useRealTimers();
});

function show(shipments: ShipmentView[]) {
  const view = render(<ShippingView {...shell.props} shipments={shipments} />);
  return { ...view, again: (next: ShipmentView[]) => view.rerender(<ShippingView {...shell.props} shipments={next} />) };
}

const card = (id: number) =>
  screen.getAllByTestId("shipment-card").find((c) => c.textContent?.startsWith(`#${id}`))!;
const button = (id: number, name: string) => within(card(id)).getByRole("button", { name });
const buttonNames = (id: number) =>
  within(card(id))
    .getAllByRole("button")
    .filter((b) => !b.className.includes("font-mono")) // the tracking link
    .map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? " (aus)" : ""}`);

describe("shipping header", () => {
  it("shows only the empty state without shipments", () => {
    show([]);
    expect(screen.getByRole("heading", { name: "Keine Sendungen" })).toBeTruthy();
    expect(screen.queryByText("Tagesabschluss · Abholung")).toBeNull();
    expect(bridge.count("pickup_preview")).toBe(0);
  });

  it("counts every state, zeros included, and sums postage without cancelled ones", () => {
    const list = [
      shipment({ id: 1 }),
      bought(2, { cost: "1230.00" }),
      bought(3, { status: "printed", cost: "4.505" }),
      bought(4, { status: "cancelled", cost: "99.00" }),
      bought(5, { status: "printed", cost: null }),
    ];
    expect(statusCounts(list)).toEqual({ draft: 1, purchased: 1, printed: 2, reported: 0, cancelled: 1 });
    expect(postageSum(list)).toBe("1234.51");
    show(list);
    expect(screen.getByTestId("count-reported").textContent).toBe("Tracking übermittelt 0");
    expect(screen.getByTestId("count-draft").className).toContain("text-amber-400");
    expect(screen.getByTestId("postage").textContent).toBe("1.234,51\u00a0€");
    // Where the chips wrap, the postage opens a line: it carries no separator of its own.
    expect(screen.getByTestId("postage").parentElement?.textContent).toBe("Porto gesamt 1.234,51\u00a0€");
  });
});

describe("shipment card", () => {
  it("shows buyer, place, details and the label error", () => {
    show([
      bought(7, {
        buyer_name: "Jan Janssen",
        city: "Wien",
        country_code: "AT",
        item_count: 3,
        weight_kg: 1.25,
        shipping_option_code: "dhl:small",
        pickup_id: 2,
        invoice_number: "RE-2025-00001",
        delivery_note_number: "LS-2025-00001",
        label_error: "Label-Download fehlgeschlagen",
        label_path: null,
      }),
    ]);
    const text = card(7).textContent ?? "";
    for (const part of [
      "Jan Janssen",
      "·\u00a0Wien\u00a0·\u00a0AT",
      "3 Artikel",
      "· 1,25 kg",
      "· DHL (dhl:small)",
      "TRK7",
      "· Abholung #2",
      "· RE-2025-00001",
      "· LS-2025-00001",
      "· ⚠ Label-Download fehlgeschlagen",
      "4,50\u00a0€",
      "15.01.25, 15:07",
    ]) {
      expect(text).toContain(part);
    }
    expect(within(card(7)).getByRole("button", { name: "TRK7" }).title).toBe("https://track.example/7");
  });

  it.each([
    [shipment({ id: 1 }), ["Label kaufen …", "Verwerfen", "Rechnung", "Lieferschein"]],
    [bought(1, { status: "cancelled" }), ["Label kaufen …", "Verwerfen", "Rechnung", "Lieferschein"]],
    [bought(1), ["Drucken", "Anzeigen", "Tracking an eBay", "Stornieren", "Rechnung", "Lieferschein"]],
    [bought(1, { label_path: null }), ["Label laden", "Drucken (aus)", "Tracking an eBay", "Stornieren", "Rechnung", "Lieferschein"]],
    [bought(1, { status: "printed", tracking_reported: true }), ["Drucken", "Anzeigen", "Tracking an eBay (aus)", "Stornieren", "Rechnung", "Lieferschein"]],
    [bought(1, { tracking_number: null }), ["Drucken", "Anzeigen", "Tracking an eBay (aus)", "Stornieren", "Rechnung", "Lieferschein"]],
    [bought(1, { status: "reported", tracking_reported: true, invoice_number: "RE-1" }), ["Label anzeigen", "Rechnung ✓", "Lieferschein"]],
  ])("offers the buttons for %j", (s, expected) => {
    show([s]);
    expect(buttonNames(1)).toEqual(expected);
  });

  it("shows a reported flag beside a printed status", () => {
    show([bought(1, { status: "printed", tracking_reported: true })]);
    expect(within(card(1)).getByTestId("status-pill").textContent).toBe("Label gedruckt · eBay ✓");
  });

  it("opens the tracking page, does nothing without an address, and reports an open failure without reload", async () => {
    bridge.rejectOnce("open_url", "Kein Browser gefunden.");
    show([bought(1), bought(2, { tracking_url: "" })]);
    await userEvent.click(within(card(2)).getByRole("button", { name: "TRK2" }));
    expect(bridge.count("open_url")).toBe(0);
    await userEvent.click(within(card(1)).getByRole("button", { name: "TRK1" }));
    expect(bridge.callsOf("open_url")).toEqual([{ url: "https://track.example/1" }]);
    await waitFor(() => expect(log).toEqual(["error: Kein Browser gefunden."]));
  });
});

describe("shipment actions", () => {
  it.each([
    ["Verwerfen", shipment({ id: 3 }), "delete_draft_shipment", null, "Sendung #3 verworfen — Positionen sind wieder frei."],
    ["Label laden", bought(3, { label_path: null }), "fetch_shipping_label", "/l.pdf", "Label #3 geladen und in die Druckqueue gestellt."],
    ["Drucken", bought(3), "print_shipping_label", 17, "Label #3 in die Druckqueue gestellt."],
    ["Tracking an eBay", bought(3), "report_shipment_tracking", { shipment_id: 3, orders_reported: 2 }, "Tracking für 2 Bestellung(en) an eBay übermittelt."],
    ["Stornieren", bought(3), "cancel_shipment", null, "Sendung #3 storniert."],
  ])("%s sends its command, reports the notice and then reloads", async (name, s, cmd, answer, text) => {
    bridge.answer(cmd, answer);
    show([s]);
    await userEvent.click(button(3, name));
    await waitFor(() => expect(log).toEqual([`notice: ${text}`, "reload"]));
    expect(bridge.callsOf(cmd)).toEqual([{ shipmentId: 3 }]);
  });

  it("reloads after a failed action too, so a changed shipment shows", async () => {
    bridge.reject("cancel_shipment", "Storno: Sendcloud lehnt ab (409).");
    show([bought(3)]);
    await userEvent.click(button(3, "Stornieren"));
    await waitFor(() => expect(log).toEqual(["error: Storno: Sendcloud lehnt ab (409).", "reload"]));
  });

  it("keeps a shipment's buttons disabled until its own action ends, whatever ends first", async () => {
    const first = bridge.deferOnce("report_shipment_tracking");
    const second = bridge.deferOnce("print_shipping_label");
    show([bought(1), bought(2)]);
    await userEvent.click(button(1, "Tracking an eBay"));
    await userEvent.click(button(2, "Drucken"));
    expect(button(1, "Tracking an eBay")).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Alle Labels drucken (2)" })).toHaveProperty("disabled", true);
    expect(within(card(1)).getByRole("status").textContent).toBe("Tracking wird an eBay übermittelt …");

    await act(async () => second.resolve(5));
    await waitFor(() => expect(button(2, "Drucken")).toHaveProperty("disabled", false));
    // Shipment 1 still waits for eBay: a second fulfilment must not be sent.
    expect(button(1, "Tracking an eBay")).toHaveProperty("disabled", true);
    fireEvent.click(button(1, "Tracking an eBay"));
    expect(bridge.count("report_shipment_tracking")).toBe(1);
    expect(screen.getByRole("button", { name: "Alle Labels drucken (2)" })).toHaveProperty("disabled", true);

    await act(async () => first.resolve({ shipment_id: 1, orders_reported: 1 }));
    await waitFor(() => expect(button(1, "Tracking an eBay")).toHaveProperty("disabled", false));
    expect(screen.getByRole("button", { name: "Alle Labels drucken (2)" })).toHaveProperty("disabled", false);
  });

  it("opens an existing delivery note and says it existed", async () => {
    bridge.answer("create_document", { number: "LS-2025-00004", path: "/ls.pdf", created: false }).answer("open_pdf", null);
    show([bought(3, { delivery_note_number: "LS-2025-00004" })]);
    expect(button(3, "Lieferschein ✓").title).toBe("Lieferschein LS-2025-00004 öffnen");
    await userEvent.click(button(3, "Lieferschein ✓"));
    await waitFor(() => expect(log).toEqual(["notice: Lieferschein LS-2025-00004 geöffnet (bereits vorhanden).", "reload"]));
    expect(bridge.callsOf("create_document")).toEqual([{ kind: "delivery_note", shipmentId: 3 }]);
    expect(bridge.callsOf("open_pdf")).toEqual([{ path: "/ls.pdf" }]);
  });
});

describe("bulk runs", () => {
  const three = () => [bought(1), bought(2, { status: "printed" }), bought(3)];

  it("prints only shipments with a label file and stops at the first failure", async () => {
    bridge.answerOnce("print_shipping_label", 1);
    bridge.rejectOnce("print_shipping_label", "Für diese Sendung liegt noch keine Label-Datei vor.");
    show([...three(), bought(4, { label_path: null }), shipment({ id: 5 })]);
    await userEvent.click(screen.getByRole("button", { name: "Alle Labels drucken (3)" }));
    await waitFor(() => expect(log).toEqual(["error: Für diese Sendung liegt noch keine Label-Datei vor.", "reload"]));
    expect(bridge.callsOf("print_shipping_label")).toEqual([{ shipmentId: 1 }, { shipmentId: 2 }]);
  });

  it("reports the count when all labels are queued", async () => {
    bridge.answer("print_shipping_label", 1);
    show(three());
    await userEvent.click(screen.getByRole("button", { name: "Alle Labels drucken (3)" }));
    await waitFor(() => expect(log).toEqual(["notice: 3 Versandlabels in die Druckqueue gestellt.", "reload"]));
  });

  it("sends tracking for the rest when one fails, and puts summary and first reason in the error banner", async () => {
    bridge.answerOnce("report_shipment_tracking", { shipment_id: 1, orders_reported: 2 });
    bridge.rejectOnce("report_shipment_tracking", "eBay ist nicht erreichbar (Zeitüberschreitung)");
    bridge.answerOnce("report_shipment_tracking", { shipment_id: 3, orders_reported: 1 });
    show([...three(), bought(4, { tracking_reported: true }), bought(5, { tracking_number: null })]);
    await userEvent.click(screen.getByRole("button", { name: "Tracking für alle übermitteln (3)" }));
    await waitFor(() =>
      expect(log).toEqual([
        "error: Tracking für 2 Sendungen (3 Bestellungen) an eBay übermittelt, 1 fehlgeschlagen. Erster Fehler: eBay ist nicht erreichbar (Zeitüberschreitung)",
        "reload",
      ]),
    );
    expect(bridge.callsOf("report_shipment_tracking")).toEqual([{ shipmentId: 1 }, { shipmentId: 2 }, { shipmentId: 3 }]);
  });

  it("ends a tracking run without failures in a notice", async () => {
    bridge.answer("report_shipment_tracking", { shipment_id: 1, orders_reported: 1 });
    show(three());
    await userEvent.click(screen.getByRole("button", { name: "Tracking für alle übermitteln (3)" }));
    await waitFor(() =>
      expect(log).toEqual(["notice: Tracking für 3 Sendungen (3 Bestellungen) an eBay übermittelt.", "reload"]),
    );
  });

  it("disables both bulk buttons when there is nothing to do", () => {
    show([shipment({ id: 1 })]);
    expect(screen.getByRole("button", { name: "Alle Labels drucken (0)" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("button", { name: "Tracking für alle übermitteln (0)" })).toHaveProperty("disabled", true);
  });
});

describe("weight limits of the options", () => {
  it.each([
    [0.907184, "0,91"],
    [2, "2"],
    [31.5, "31,5"],
    [0.5, "0,5"],
    [4.999, "5"],
    [0.005, "0,01"],
    [1000, "1000"],
  ])("%s kg reads as %s", (kg, shown) => {
    expect(weightLimit(kg)).toBe(shown);
  });
});

describe("label purchase panel", () => {
  async function openPanel(s: ShipmentView = shipment({ id: 1, weight_kg: 1.25 })) {
    const view = show([s]);
    await userEvent.click(button(s.id, "Label kaufen …"));
    await waitFor(() => expect(screen.getAllByRole("option").length).toBeGreaterThan(1));
    return view;
  }
  const weight = () => screen.getByRole("textbox", { name: "Gewicht (kg)" }) as HTMLInputElement;
  const box = () => screen.getByRole("combobox", { name: "Karton (Vorschlag automatisch)" }) as HTMLSelectElement;

  it("starts with the stored weight, lists the active boxes and suggests one", async () => {
    bridge.answer("suggest_package", { package: sizes[0], item_count: 2, weight_kg: 1.25 });
    await openPanel();
    expect(weight().value).toBe("1,25");
    expect(within(box()).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "ohne Maße",
      "Klein · 25×17,5×10 cm · bis 2 kg",
      "Groß · 60×40×40 cm · bis 31,5 kg",
    ]);
    await waitFor(() => expect(box().value).toBe("1"));
    expect(bridge.callsOf("suggest_package")).toEqual([{ shipmentId: 1, weightKg: 1.25 }]);
    expect(screen.getByTestId("purchase-panel").textContent).toContain("2 Artikel · Warenwert 20,00\u00a0€");
  });

  it("shows an option's weight limit rounded to two decimals", async () => {
    bridge.answer("shipment_options", [option({ max_weight_kg: 0.907184 })]);
    await openPanel();
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(screen.getByTestId("purchase-panel").textContent).toContain("bis 0,91 kg");
    expect(screen.getByTestId("purchase-panel").textContent).not.toContain("0,907");
  });

  it.each(["0", "-1", "abc", ""])("refuses the weight %j without asking Sendcloud", async (text) => {
    await openPanel();
    await userEvent.clear(weight());
    if (text) await userEvent.type(weight(), text);
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(log).toEqual(["error: Bitte ein Gewicht größer 0 eingeben (z. B. 1,25)."]);
    expect(bridge.count("shipment_options")).toBe(0);
  });

  it("clears the weight error once the corrected weight loads the options", async () => {
    bridge.answer("shipment_options", [option()]);
    await openPanel();
    await userEvent.clear(weight());
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(shell.banner()).toBe("Bitte ein Gewicht größer 0 eingeben (z. B. 1,25).");
    await userEvent.type(weight(), "1,5");
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(screen.getByRole("radio", { name: /DHL Paket bis 2 kg/ })).toBeTruthy();
    expect(shell.banner()).toBeNull();
    expect(bridge.callsOf("shipment_options")).toEqual([{ shipmentId: 1, parcel: { weight_kg: 1.5 } }]);
  });

  it("asks for options with weight and box, buys after the confirmation and closes", async () => {
    bridge.answer("shipment_options", [option(), option({ code: "own", name: "Eigener DHL-Vertrag", price: null })]);
    bridge.answer("buy_label", { shipment_id: 1, tracking_number: "00340434", carrier: "dhl", cost: "4.50", label_path: "/l", print_job_id: 3 });
    await openPanel(shipment({ id: 1, weight_kg: null }));
    await userEvent.type(weight(), "1,5");
    await userEvent.selectOptions(box(), "2");
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(bridge.callsOf("shipment_options")).toEqual([
      { shipmentId: 1, parcel: { weight_kg: 1.5, length_cm: 60, width_cm: 40, height_cm: 40 } },
    ]);
    expect(screen.getByText("eigener Vertrag")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Label kaufen" })).toHaveProperty("disabled", true);

    await userEvent.click(screen.getByRole("radio", { name: /Eigener DHL-Vertrag/ }));
    await userEvent.click(screen.getByRole("button", { name: "Label kaufen" }));
    expect(screen.getByText("Wirklich kaufen: Eigener DHL-Vertrag?")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Abbrechen" }));
    await userEvent.click(screen.getByRole("radio", { name: /DHL Paket bis 2 kg/ }));
    await userEvent.click(screen.getByRole("button", { name: "Label kaufen" }));
    expect(screen.getByTestId("purchase-panel").textContent).toContain("Wirklich kaufen: DHL Paket bis 2 kg für 4,50\u00a0€?");
    expect(screen.queryByRole("alert")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Ja, kaufen" }));
    await waitFor(() =>
      expect(log).toEqual(["notice: Label gekauft (DHL, 4,50\u00a0€) — Tracking 00340434 — Druckauftrag angelegt.", "reload"]),
    );
    expect(bridge.callsOf("buy_label")).toEqual([{ shipmentId: 1, shippingOptionCode: "dhl:small", price: "4.50" }]);
    expect(screen.queryByTestId("purchase-panel")).toBeNull();
  });

  it("leaves the price out for an own contract and words a bare purchase notice", async () => {
    bridge.answer("shipment_options", [option({ price: null })]);
    bridge.answer("buy_label", { shipment_id: 1, tracking_number: null, carrier: "dhl", cost: null, label_path: "/l", print_job_id: 3 });
    await openPanel();
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(bridge.callsOf("shipment_options")[0]).toEqual({ shipmentId: 1, parcel: { weight_kg: 1.25 } });
    await userEvent.click(screen.getByRole("radio"));
    await userEvent.click(screen.getByRole("button", { name: "Label kaufen" }));
    await userEvent.click(screen.getByRole("button", { name: "Ja, kaufen" }));
    await waitFor(() => expect(log[0]).toBe("notice: Label gekauft (DHL) — Druckauftrag angelegt."));
    expect(bridge.callsOf("buy_label")).toEqual([{ shipmentId: 1, shippingOptionCode: "dhl:small" }]);
  });

  it("forgets loaded options and the confirmation when the weight or the box changes", async () => {
    bridge.answer("shipment_options", [option()]);
    await openPanel();
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    await userEvent.click(screen.getByRole("radio"));
    await userEvent.click(screen.getByRole("button", { name: "Label kaufen" }));
    await userEvent.type(weight(), "5");
    expect(screen.queryByRole("radio")).toBeNull();
    expect(screen.queryByRole("button", { name: "Ja, kaufen" })).toBeNull();

    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(screen.getByRole("radio")).toBeTruthy();
    await userEvent.selectOptions(box(), "1");
    expect(screen.queryByRole("radio")).toBeNull();
    expect(bridge.count("buy_label")).toBe(0);
  });

  it("drops an options answer that arrives after the weight changed", async () => {
    const late = bridge.deferOnce("shipment_options");
    await openPanel();
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    await userEvent.type(weight(), "0");
    await act(async () => late.resolve([option()]));
    expect(screen.queryByRole("radio")).toBeNull();
  });

  it("warns for a test shipment with a paid option, not with a test option", async () => {
    bridge.answer("shipment_options", [option(), option({ code: "test", name: "Unstamped letter", price: "0.00", is_test: true })]);
    await openPanel(shipment({ id: 1, weight_kg: 1, is_test: true }));
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(screen.getByText("kostenlos · Test")).toBeTruthy();
    await userEvent.click(screen.getByRole("radio", { name: /DHL Paket/ }));
    await userEvent.click(screen.getByRole("button", { name: "Label kaufen" }));
    expect(screen.getByRole("alert").textContent).toBe(
      "Testsendung (Demo-/Mock-Daten): Sendcloud berechnet das Porto trotzdem echt. Für Tests nur Optionen mit „kostenlos · Test“ wählen.",
    );
    await userEvent.click(screen.getByRole("button", { name: "Abbrechen" }));
    await userEvent.click(screen.getByRole("radio", { name: /Unstamped letter/ }));
    await userEvent.click(screen.getByRole("button", { name: "Label kaufen" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reports an empty answer and a failed quote", async () => {
    bridge.answerOnce("shipment_options", []);
    bridge.rejectOnce("shipment_options", "Versandoptionen: Sendcloud nicht erreichbar (Zeitüberschreitung).");
    await openPanel();
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    expect(log).toEqual([
      "error: Sendcloud hat keine Versandoption für diese Sendung — Gewicht/Maße/Adresse prüfen.",
      "error: Versandoptionen: Sendcloud nicht erreichbar (Zeitüberschreitung).",
    ]);
  });

  it("reloads after a failed purchase, ends the confirmation and keeps the options", async () => {
    bridge.answer("shipment_options", [option()]).reject("buy_label", "Labelkauf: Sendcloud lehnt ab (422).");
    await openPanel();
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    await userEvent.click(screen.getByRole("radio"));
    await userEvent.click(screen.getByRole("button", { name: "Label kaufen" }));
    await userEvent.click(screen.getByRole("button", { name: "Ja, kaufen" }));
    await waitFor(() => expect(log).toEqual(["error: Labelkauf: Sendcloud lehnt ab (422).", "reload"]));
    expect(screen.getByRole("radio")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Label kaufen" })).toBeTruthy();
  });

  it("shows the bought label with its error after a failed download, and the panel goes", async () => {
    bridge.answer("shipment_options", [option()]).reject("buy_label", "Label-Download: Sendcloud antwortet nicht.");
    const view = await openPanel();
    shell.runAction.mockImplementation(async (action) => {
      await action().catch(() => {});
      view.again([bought(1, { label_path: null, label_error: "Label-Download: Sendcloud antwortet nicht." })]);
    });
    await userEvent.click(screen.getByRole("button", { name: "Versandoptionen laden" }));
    await userEvent.click(screen.getByRole("radio"));
    await userEvent.click(screen.getByRole("button", { name: "Label kaufen" }));
    await userEvent.click(screen.getByRole("button", { name: "Ja, kaufen" }));
    await waitFor(() => expect(screen.queryByTestId("purchase-panel")).toBeNull());
    expect(within(card(1)).getByTestId("status-pill").textContent).toBe("Label gekauft");
    expect(card(1).textContent).toContain("· ⚠ Label-Download: Sendcloud antwortet nicht.");
    expect(button(1, "Label laden")).toBeTruthy();
  });
});

it("adds the slow-provider note after five seconds on screen, whatever the text does", () => {
  vi.useFakeTimers();
  const view = render(<ProviderWaitIndicator text="Label wird bei Sendcloud gekauft …" />);
  act(() => vi.advanceTimersByTime(4000));
  view.rerender(<ProviderWaitIndicator text="Versandoptionen werden bei Sendcloud abgefragt …" />);
  expect(screen.getByRole("status").textContent).toBe("Versandoptionen werden bei Sendcloud abgefragt …");
  act(() => vi.advanceTimersByTime(1000));
  expect(screen.getByRole("status").textContent).toBe(
    "Versandoptionen werden bei Sendcloud abgefragt … · Anbieter antwortet langsam, das kann bis zu einer Minute dauern.",
  );
});

describe("orders cancelled at eBay after packing", () => {
  it("the card says so in words, before and after the label was bought", () => {
    show([
      shipment({ id: 1, cancelled_orders: ["12-001"] }),
      bought(2, { cancelled_orders: ["12-002", "12-003"] }),
      bought(3, { cancel_requested_orders: ["12-004"] }),
      shipment({ id: 4 }),
    ]);
    expect(within(card(1)).getByTestId("order-state").textContent).toBe(
      "⚠ Bestellung 12-001 bei eBay storniert — nicht versenden.",
    );
    expect(within(card(2)).getByTestId("order-state").textContent).toBe(
      "⚠ Bestellungen 12-002, 12-003 bei eBay storniert — nicht versenden. Das Label kann storniert werden.",
    );
    expect(within(card(3)).getByTestId("order-state").textContent).toBe(
      "⚠ Stornierung angefragt: Bestellung 12-004 — vor dem Versand klären. Das Label kann storniert werden.",
    );
    expect(within(card(4)).queryByTestId("order-state")).toBeNull();
  });
});

describe("shipment cards with a real day's data", () => {
  it("put id, buyer, cost, state, date and buttons into the same columns of every card", () => {

    show(realShipments());
    const cards = screen.getAllByTestId("shipment-card");
    expect(cards).toHaveLength(12);
    for (const c of cards) {
      const grid = c.firstElementChild as HTMLElement;
      expect(grid.className).toContain("grid-cols-[3.5rem_minmax(0,1fr)_6rem_10rem_7.5rem]");
      // The grid's children in column order: id, buyer, cost, state, date, then the buttons' row.
      expect([...grid.children].map((e) => e.getAttribute("data-testid"))).toEqual([
        null,
        null,
        "shipment-cost",
        "status-pill",
        "shipment-date",
        "shipment-actions",
      ]);
      // Names are cut with the full text on hover; the place stays on one line.
      expect(within(c).getByTitle(LONG_NAME).className).toContain("truncate");
      expect(within(c).getByTestId("shipment-place").className).toContain("whitespace-nowrap");
    }
  });

  it("names each card's session while all sessions are listed", () => {

    const sessions = [
      { id: 1, title: "Verkäufe 16.12.2026" },
      { id: 2, title: "Verkäufe 17.12.2026" },
    ].map((s) => ({ ...s, started_at: "", ended_at: null, order_count: 0, item_count: 0, buyer_count: 0, revenue: "0", currency: "EUR" }));
    render(
      <ShippingView
        {...shell.props}
        shipments={[shipment({ id: 1, session_id: 2 }), shipment({ id: 2, session_id: 1 })]}
        sessions={sessions}
        selection="all"
      />,
    );
    expect(screen.getAllByTestId("shipment-session").map((e) => e.textContent)).toEqual([
      "Verkäufe 17.12.2026",
      "Verkäufe 16.12.2026",
    ]);
  });
});
