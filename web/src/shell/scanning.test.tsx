// A scanner's code typed anywhere in the window, the real views and the settings dialog
// mounted: it is packed, or refused in words and with the error tone, and it never presses
// a button or stays in another field. The scanner's speed comes from an injected clock.
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { ScanResult } from "../api";
import { FakeAudioContext } from "../test/fakeAudio";
import { installFakeBridge, removeShell, type FakeBridge } from "../test/fakeBridge";
import { group, item, order, session } from "../test/records";
import { scanRefusal, type ScanPlace } from "./scanRefusal";
import { Shell } from "./Shell";

let bridge: FakeBridge;
// Every key advances the clock by the step: 10 ms is a scanner, 200 ms a person.
const keys = { now: 0, step: 10 };
const scanner = { clock: () => (keys.now += keys.step) };

beforeEach(() => {
  bridge = installFakeBridge();
  FakeAudioContext.install();
  keys.now = 0;
  keys.step = 10;
});
afterEach(() => {
  cleanup();
  removeShell();
});

const unprinted = order({
  id: 1,
  buyer_username: "anna",
  items: [item({ id: 11, sequence_no: 40, title: "Vase", print_status: null, printed_at: null })],
});
const anna = group({ buyer_id: 1, username: "anna", items: [item({ id: 11, sequence_no: 40, title: "Vase" })] });
const ben = group({ buyer_id: 2, username: "ben", items: [item({ id: 12, sequence_no: 41, title: "Tasse" })] });

async function started() {
  bridge
    .answer("list_sessions", [session(1, "Montag")])
    .answer("list_orders", [unprinted])
    .answer("list_customer_groups", [anna, ben]);
  render(<Shell scanner={scanner} />);
  await waitFor(() => expect(bridge.count("setup_status")).toBe(1));
  await waitFor(() => expect(screen.getByTestId("order-card")).toBeTruthy());
  const user = userEvent.setup();
  const show = async (label: RegExp) =>
    user.click(within(screen.getByRole("navigation", { name: "Ansichten" })).getByRole("button", { name: label }));
  return { user, show };
}

const refusal = () => screen.getByTestId("scan-refusal");
const errorTone = () => FakeAudioContext.played().filter((t) => t.frequency === 196).length;

async function scanned(user: ReturnType<typeof userEvent.setup>, code: string) {
  keys.now += 1000; // a pause before the scan, as between two parcels
  keys.step = 10;
  await user.keyboard(`${code}{Enter}`);
}

describe("where a scan is refused", () => {
  const at = (place: Partial<ScanPlace>): ScanPlace => ({ view: "live", wizard: false, dialog: null, taker: false, ...place });
  it.each<[string, Partial<ScanPlace>, string | null]>([
    ["the packing view takes it", { view: "packing", taker: true }, null],
    ["another view", { view: "customers" }, "Scan nicht angenommen — „#7“: gepackt wird im Packmodus (Strg+3) — dort erneut scannen."],
    ["a packing view with nothing to pack", { view: "packing" }, "Scan nicht angenommen — „#7“: in dieser Session gibt es nichts zu packen — oben rechts die Session wechseln."],
    ["the settings over the packing view", { view: "packing", taker: true, dialog: "settings" }, "Scan nicht angenommen — „#7“: erst die Einstellungen schließen (Esc), dann erneut scannen."],
    ["another dialog", { view: "packing", taker: true, dialog: "other" }, "Scan nicht angenommen — „#7“: erst den Dialog schließen, dann erneut scannen."],
    ["the setup wizard", { wizard: true, dialog: "other" }, "Scan nicht angenommen — „#7“: erst die Einrichtung beenden, dann im Packmodus scannen."],
  ])("%s", (_, place, text) => {
    expect(scanRefusal("#7", at(place))).toBe(text);
  });

  it("is said over the setup wizard too", async () => {
    bridge.answer("setup_status", { onboarding_done: false, onboarding_step: 0 });
    render(<Shell scanner={scanner} />);
    await screen.findByRole("dialog", { name: "Einrichtung" });
    await scanned(userEvent.setup(), "#040");
    expect(refusal().textContent).toContain("erst die Einrichtung beenden");
  });
});

describe("a scan outside the packing view", () => {
  it("never presses the focused Drucken and is refused aloud", async () => {
    const { user } = await started();
    const print = screen.getByRole("button", { name: "Drucken" });
    act(() => print.focus());
    await scanned(user, "#040");
    expect(bridge.count("reprint_item_label")).toBe(0);
    expect(refusal().parentElement?.getAttribute("aria-live")).toBe("assertive");
    expect(refusal().textContent).toContain("Scan nicht angenommen — „#040“: gepackt wird im Packmodus (Strg+3)");
    expect(errorTone()).toBe(2);
    expect(bridge.callsOf("log_frontend").at(-1)).toMatchObject({ level: "warn" });
    // The same scan again is said again: a new notice in the same region.
    const first = refusal();
    const region = first.parentElement;
    await scanned(user, "#040");
    expect(refusal()).not.toBe(first);
    expect(refusal().parentElement).toBe(region);
    expect(errorTone()).toBe(4);
    // A person's Enter still prints.
    bridge.answer("reprint_item_label", null);
    keys.step = 300;
    await user.keyboard("{Enter}");
    await waitFor(() => expect(bridge.count("reprint_item_label")).toBe(1));
  });

  it("leaves the search field as it was, so the list is not filtered to one buyer", async () => {
    const { user, show } = await started();
    await show(/Nach Kunde/);
    const search = screen.getByRole("searchbox", { name: "Suche" }) as HTMLInputElement;
    keys.step = 200;
    await user.type(search, "an");
    await scanned(user, "#041");
    expect(search.value).toBe("an");
    expect(screen.getAllByTestId("customer-card")).toHaveLength(1); // anna, as typed
    expect(refusal().textContent).toContain("„#041“");
    // Searching by hand with Enter is no scan.
    keys.now += 1000;
    keys.step = 200;
    await user.clear(search);
    await user.type(search, "#041{Enter}");
    expect(search.value).toBe("#041");
    await waitFor(() => expect(screen.getAllByTestId("customer-card").map((c) => c.textContent)).toEqual([expect.stringContaining("ben")]));
  });

  it("keeps the settings open and a box field free of the code", async () => {
    const { user } = await started();
    await user.click(screen.getByRole("button", { name: "Einstellungen" }));
    const dialog = await screen.findByRole("dialog", { name: "Einstellungen" });
    // The focus starts on the dialog's first control, its close button.
    await scanned(user, "#108");
    expect(screen.getByRole("dialog", { name: "Einstellungen" })).toBe(dialog);
    expect(refusal().textContent).toContain("„#108“: erst die Einstellungen schließen (Esc)");

    await user.click(within(within(dialog).getByRole("navigation", { name: "Kategorien" })).getByRole("button", { name: /Versand/ }));
    const maxKg = within(dialog).getByRole("textbox", { name: "max kg" }) as HTMLInputElement;
    await user.click(maxKg);
    await scanned(user, "#109");
    expect(maxKg.value).toBe("");
    expect(bridge.count("save_package_size")).toBe(0);
    expect(screen.getByRole("dialog", { name: "Einstellungen" })).toBe(dialog);
    expect(refusal().textContent).toContain("„#109“");
  });
});

describe("a scan in the packing view", () => {
  const ok = (buyerId: number, message: string): ScanResult => ({
    status: "ok",
    message,
    item: { id: 11, sequence_no: 40, title: "Vase", buyer_id: buyerId, buyer_username: "anna", session_id: 1, packed_at: null },
    progress: null,
  });

  it("is packed when nothing has the focus, and never presses a focused row button", async () => {
    bridge.answer("pack_scan", ok(1, "#040 gepackt — Vase"));
    const { user, show } = await started();
    await show(/Packmodus/);
    await user.click(screen.getByRole("button", { name: /anna/ }));
    const tick = screen.getByRole("button", { name: "Abhaken" });
    act(() => tick.focus());
    await scanned(user, "#040");
    await waitFor(() => expect(bridge.callsOf("pack_scan")).toEqual([{ sessionId: 1, buyerId: 1, code: "#040" }]));
    expect(bridge.count("pack_set_packed")).toBe(0);
    expect(document.activeElement).toBe(tick);
    expect(screen.queryByTestId("scan-refusal")).toBeNull();

    act(() => (document.activeElement as HTMLElement).blur());
    expect(document.activeElement).toBe(document.body);
    await scanned(user, "#041");
    await waitFor(() => expect(bridge.callsOf("pack_scan").at(-1)).toEqual({ sessionId: 1, buyerId: 1, code: "#041" }));
  });

  it("clears an earlier refusal once a scan is taken", async () => {
    bridge.answer("pack_scan", ok(1, "#040 gepackt — Vase"));
    const { user, show } = await started();
    await scanned(user, "#040");
    expect(refusal()).toBeTruthy();
    await show(/Packmodus/);
    expect(screen.queryByTestId("scan-refusal")).toBeNull();
    await scanned(user, "#040");
    await waitFor(() => expect(bridge.count("pack_scan")).toBe(1));
  });

  it("is refused with a reason when the session has nothing to pack", async () => {
    const { user, show } = await started();
    bridge.answer("list_customer_groups", []);
    await show(/Packmodus/);
    act(() => bridge.emit("orders-updated"));
    await screen.findByRole("heading", { name: "Nichts zu packen" });
    await scanned(user, "#040");
    expect(refusal().textContent).toContain("in dieser Session gibt es nichts zu packen");
    expect(bridge.count("pack_scan")).toBe(0);
  });
});
