import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { PickupGroup, ShipmentView } from "../api";
import { fakeShell } from "../test/actionRunner";
import { installFakeBridge, removeShell, type FakeBridge } from "../test/fakeBridge";
import { bought, pickup, plan } from "../test/records";
import { PickupsPanel } from "./PickupsPanel";
import { carrierName, summaryText, weightText } from "./pickupsModel";

const groupOf = (carrier: string, count: number, supported = true): PickupGroup => ({
  carrier_code: carrier,
  shipment_ids: Array.from({ length: count }, (_, i) => i + 1),
  parcel_count: count,
  total_weight_kg: 2.04,
  supported,
});

describe("pickup texts", () => {
  it.each([
    [null, "…"],
    [plan({ groups: [groupOf("dhl", 1)] }), "1 Paket bei 1 Carrier warten auf Abholung"],
    [plan({ groups: [groupOf("dhl", 2), groupOf("dpd", 1), groupOf("sendcloud", 4, false)] }), "3 Pakete bei 2 Carriern warten auf Abholung"],
    [plan({ groups: [groupOf("sendcloud", 2, false)] }), "nur Briefe offen — keine Abholung nötig"],
    [plan(), "keine offenen Pakete"],
  ])("summary of %j", (p, text) => {
    expect(summaryText(p)).toBe(text);
  });

  it("names carriers and rounds weights", () => {
    expect(["dhl_de", "hermes_de", "sendcloud", "gls_de"].map(carrierName)).toEqual(["DHL", "Hermes", "Sendcloud (Brief)", "GLS_DE"]);
    expect(weightText(2.04)).toBe("2,0 kg");
    expect(weightText(12.35)).toBe("12,3 kg");
  });
});

let bridge: FakeBridge;
let log: string[];
let shell: ReturnType<typeof fakeShell>;

beforeEach(() => {
  bridge = installFakeBridge();
  shell = fakeShell();
  log = shell.log;
});
afterEach(() => {
  cleanup();
  removeShell();
});

function show(shipments: ShipmentView[] = [bought(1)]) {
  const props = shell.props;
  const view = render(<PickupsPanel {...props} shipments={shipments} />);
  return { ...view, again: (next: ShipmentView[]) => view.rerender(<PickupsPanel {...props} shipments={next} />) };
}

async function openBody() {
  await waitFor(() => expect(screen.getByTestId("pickup-summary").textContent).not.toBe("…"));
  await userEvent.click(screen.getByRole("button", { name: "Öffnen" }));
}

const setValue = (input: HTMLElement, value: string) => fireEvent.change(input, { target: { value } });

describe("pickups panel", () => {
  it("loads plan and pickups, prefills the day once and books the supported carriers", async () => {
    bridge.answer("pickup_preview", plan({ groups: [groupOf("dhl", 2), groupOf("sendcloud", 1, false)] }));
    bridge.answer("list_pickups", []);
    bridge.answer("create_pickups", [{ carrier_code: "dhl", ok: true, message: "DHL holt am 17.03. ab.", pickup_id: 4 }]);
    show();
    await openBody();
    expect(bridge.callsOf("list_pickups")).toEqual([{ limit: 20 }]);
    expect(screen.getByTestId("pickup-group").textContent).toBe("DHL2 Pakete · 2,0 kg#1, #2");
    expect(screen.getByTestId("pickup-group-unsupported").textContent).toBe(
      "Sendcloud (Brief)1 Sendung · keine Abholung möglich, selbst einliefern (Briefkasten/Filiale)",
    );
    const day = screen.getByLabelText("Abholtag") as HTMLInputElement;
    // German fields of the page's own, not the toolkit's date and time inputs in US form.
    expect(day.type).toBe("text");
    expect(day.value).toBe("17.03.2025");
    expect((screen.getByLabelText("von") as HTMLInputElement).value).toBe("09:00");
    expect((screen.getByLabelText("bis") as HTMLInputElement).value).toBe("17:00");
    setValue(day, "18.03.2025");
    setValue(screen.getByLabelText("von"), "10:00");
    await userEvent.click(screen.getByRole("button", { name: "Abholung anmelden (2)" }));
    expect(bridge.callsOf("create_pickups")).toEqual([{ date: "2025-03-18", from: "10:00", until: "17:00", carriers: ["dhl"] }]);
    await waitFor(() => expect(log).toEqual(["notice: 1 Abholauftrag/-aufträge angemeldet.", "reload"]));
    expect(screen.getByTestId("pickup-outcomes").textContent).toBe("✓ DHL holt am 17.03. ab.");
    expect(bridge.count("pickup_preview")).toBe(2); // the panel's own reload after booking
  });

  it("shows a failed reload of its own data after booking and after discarding, beside the outcome", async () => {
    bridge.answer("pickup_preview", plan({ groups: [groupOf("dhl", 1)] }));
    bridge.answer("list_pickups", [pickup({ id: 1 })]);
    bridge.answer("create_pickups", [{ carrier_code: "dhl", ok: true, message: "DHL angemeldet.", pickup_id: 2 }]);
    bridge.answer("discard_pickup", null);
    show();
    await openBody();
    bridge.reject("list_pickups", "Datenbankfehler: gesperrt");
    await userEvent.click(screen.getByRole("button", { name: "Abholung anmelden (1)" }));
    await waitFor(() =>
      expect(log).toEqual(["error: Datenbankfehler: gesperrt", "notice: 1 Abholauftrag/-aufträge angemeldet.", "reload"]),
    );
    expect(shell.banner()).toBe("Datenbankfehler: gesperrt");

    log.splice(0);
    await userEvent.click(screen.getByRole("button", { name: "Verwerfen" }));
    await waitFor(() =>
      expect(log).toEqual([
        "error: Datenbankfehler: gesperrt",
        "notice: Abholauftrag DHL verworfen — Pakete sind wieder offen. Beim Carrier ggf. im Sendcloud-Panel absagen.",
        "reload",
      ]),
    );
  });

  it("keeps a typed day across the loads after the shell's reloads", async () => {
    bridge.answer("pickup_preview", plan({ groups: [groupOf("dhl", 1)] })).answer("list_pickups", []);
    const view = show();
    await openBody();
    setValue(screen.getByLabelText("Abholtag"), "1.4.2025");
    bridge.answer("pickup_preview", plan({ groups: [groupOf("dhl", 1)], suggested_date: "2025-03-20" }));
    view.again([bought(1), bought(2)]);
    await waitFor(() => expect(bridge.count("pickup_preview")).toBe(2));
    expect((screen.getByLabelText("Abholtag") as HTMLInputElement).value).toBe("1.4.2025");
  });

  it("books only a real day and times typed in German form, and says how to write them", async () => {
    bridge.answer("pickup_preview", plan({ groups: [groupOf("dhl", 1)] })).answer("list_pickups", []);
    bridge.answer("create_pickups", [{ carrier_code: "dhl", ok: true, message: "DHL angemeldet.", pickup_id: 2 }]);
    show();
    await openBody();
    const book = () => screen.getByRole("button", { name: "Abholung anmelden (1)" }) as HTMLButtonElement;
    for (const [field, text] of [
      ["Abholtag", "31.02.2025"],
      ["Abholtag", "2025-03-18"],
      ["von", "25:00"],
      ["bis", "17 Uhr 30"],
    ]) {
      setValue(screen.getByLabelText(field), text);
      expect(book().disabled).toBe(true);
      expect(screen.getByLabelText(field).getAttribute("aria-invalid")).toBe("true");
      expect(screen.getByTestId("pickup-form-hint").textContent).toContain("TT.MM.JJJJ");
      setValue(screen.getByLabelText(field), field === "Abholtag" ? "18.3.25" : field === "von" ? "9" : "1730");
    }
    expect(screen.queryByTestId("pickup-form-hint")).toBeNull();
    await userEvent.click(book());
    expect(bridge.callsOf("create_pickups")).toEqual([{ date: "2025-03-18", from: "09:00", until: "17:30", carriers: ["dhl"] }]);
  });

  it("shows both outcomes when one of two carriers fails, and the joined messages when all fail", async () => {
    bridge.answer("pickup_preview", plan({ groups: [groupOf("dhl", 1), groupOf("dpd", 2)] })).answer("list_pickups", []);
    bridge.answerOnce("create_pickups", [
      { carrier_code: "dhl", ok: true, message: "DHL angemeldet.", pickup_id: 1 },
      { carrier_code: "dpd", ok: false, message: "DPD: kein Abholgebiet.", pickup_id: null },
    ]);
    bridge.answerOnce("create_pickups", [
      { carrier_code: "dhl", ok: false, message: "DHL: zu spät.", pickup_id: null },
      { carrier_code: "dpd", ok: false, message: "DPD: kein Abholgebiet.", pickup_id: null },
    ]);
    bridge.answerOnce("create_pickups", []);
    show();
    await openBody();
    const book = () => userEvent.click(screen.getByRole("button", { name: "Abholung anmelden (3)" }));
    await book();
    await waitFor(() => expect(log).toEqual(["notice: 1 Abholauftrag/-aufträge angemeldet.", "reload"]));
    expect(screen.getByTestId("pickup-outcomes").textContent).toBe("✓ DHL angemeldet.⚠ DPD: kein Abholgebiet.");
    log.splice(0);
    await book();
    await waitFor(() => expect(log).toEqual(["error: DHL: zu spät. · DPD: kein Abholgebiet.", "reload"]));
    log.splice(0);
    await book();
    await waitFor(() => expect(log).toEqual(["error: Kein Abholauftrag angelegt.", "reload"]));
  });

  it("disables booking for letters only, an empty day, or an incomplete sender", async () => {
    bridge.answerOnce("pickup_preview", plan({ groups: [groupOf("sendcloud", 2, false)] }));
    bridge.answer("list_pickups", []);
    const view = show();
    await openBody();
    expect(screen.getByTestId("pickup-summary").textContent).toBe("nur Briefe offen — keine Abholung nötig");
    expect(screen.getByRole("button", { name: "Abholung anmelden" })).toHaveProperty("disabled", true);

    bridge.answer("pickup_preview", plan({ groups: [groupOf("dhl", 1)], sender_ok: false }));
    view.again([bought(1), bought(2)]);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("Absenderadresse unvollständig"));
    expect(screen.getByRole("button", { name: "Abholung anmelden (1)" })).toHaveProperty("disabled", true);
  });

  it("lists pickups with their state, checks a requested one and discards a failed one", async () => {
    bridge.answer("pickup_preview", plan({ groups: [] }));
    bridge.answer("list_pickups", [
      pickup({ id: 1, status: "requested", provider_status: "submitted" }),
      pickup({ id: 2, status: "requested", provider_pickup_id: null }),
      pickup({ id: 3, carrier_code: "dpd", status: "failed", parcel_count: 2, error: "Adresse abgelehnt" }),
      pickup({ id: 4, status: "cancelled" }),
    ]);
    bridge.answer("refresh_pickup", pickup({ id: 1, status: "confirmed", tracking_number: "PU-77" }));
    bridge.answer("discard_pickup", null);
    show();
    await openBody();
    expect(screen.getByText("Keine Sendungen mit gekauftem Label, die auf einen Abholauftrag warten.")).toBeTruthy();
    expect(screen.getByText("· 2 Abholauftrag/-aufträge offen")).toBeTruthy();
    const rows = screen.getAllByTestId("pickup-row");
    expect(rows[0].textContent).toContain("#1DHL17.03.25, 09:00–17:001 Paket · 1,3 kgangemeldet · Bestätigung offen");
    expect(within(rows[0]).getByText("angemeldet · Bestätigung offen").title).toBe("submitted");
    expect(within(rows[1]).queryByRole("button", { name: "Status prüfen" })).toBeNull();
    expect(rows[2].textContent).toContain("vom Carrier abgelehnt");
    expect(rows[2].textContent).toContain("⚠ Adresse abgelehnt");
    expect(within(rows[3]).queryAllByRole("button")).toHaveLength(0);

    await userEvent.click(within(rows[0]).getByRole("button", { name: "Status prüfen" }));
    await waitFor(() => expect(log).toEqual(["notice: Abholung DHL: bestätigt."]));
    expect(bridge.callsOf("refresh_pickup")).toEqual([{ pickupId: 1 }]);
    expect(screen.getAllByTestId("pickup-row")[0].textContent).toContain("PU-77");
    expect(shell.runAction).not.toHaveBeenCalled();

    log.splice(0);
    await userEvent.click(within(screen.getAllByTestId("pickup-row")[2]).getByRole("button", { name: "Verwerfen" }));
    await waitFor(() =>
      expect(log).toEqual([
        "notice: Abholauftrag DPD verworfen — Pakete sind wieder offen. Beim Carrier ggf. im Sendcloud-Panel absagen.",
        "reload",
      ]),
    );
    expect(bridge.callsOf("discard_pickup")).toEqual([{ pickupId: 3 }]);
  });

  it("disables every panel action while one runs and shows its progress", async () => {
    bridge.answer("pickup_preview", plan({ groups: [groupOf("dhl", 1)] }));
    bridge.answer("list_pickups", [pickup({ id: 1 }), pickup({ id: 2 })]);
    const checking = bridge.deferOnce("refresh_pickup");
    show();
    await openBody();
    await userEvent.click(within(screen.getAllByTestId("pickup-row")[0]).getByRole("button", { name: "Status prüfen" }));
    expect(screen.getByRole("status").textContent).toBe("Stand von DHL wird abgefragt …");
    for (const b of screen.getAllByRole("button", { name: /Status prüfen|Verwerfen|Abholung anmelden/ })) {
      expect(b).toHaveProperty("disabled", true);
    }
    checking.reject("Abholung: Sendcloud nicht erreichbar.");
    await waitFor(() => expect(log).toEqual(["error: Abholung: Sendcloud nicht erreichbar."]));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("reports a failed load and keeps the old data", async () => {
    bridge.answerOnce("pickup_preview", plan({ groups: [groupOf("dhl", 1)] }));
    bridge.reject("pickup_preview", "Datenbankfehler: gesperrt");
    bridge.answer("list_pickups", []);
    const view = show();
    await waitFor(() => expect(screen.getByTestId("pickup-summary").textContent).toBe("1 Paket bei 1 Carrier warten auf Abholung"));
    view.again([bought(1), bought(2)]);
    await waitFor(() => expect(log).toEqual(["error: Datenbankfehler: gesperrt"]));
    expect(screen.getByTestId("pickup-summary").textContent).toBe("1 Paket bei 1 Carrier warten auf Abholung");
  });
});
