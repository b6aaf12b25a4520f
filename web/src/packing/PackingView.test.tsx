import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from "vitest";
import type { CustomerGroupView, ScanResult } from "../api";
import { fakeShell } from "../test/actionRunner";
import { FakeAudioContext } from "../test/fakeAudio";
import { installFakeBridge, removeShell, type FakeBridge } from "../test/fakeBridge";
import { group, item, session } from "../test/records";
import { LONG_USER, realGroups } from "../test/realDay";
import { Shell } from "../shell/Shell";
import { PackingView } from "./PackingView";
import { validityText } from "./packingModel";
import { finishMessage, parseWeight } from "./packingModel";
import { unlockOnGesture } from "./tones";

let bridge: FakeBridge;
let dataChanged: Mock<() => void>;
let stopUnlock: () => void = () => {};

beforeEach(() => {
  bridge = installFakeBridge();
  FakeAudioContext.install();
  dataChanged = vi.fn(() => {});
});
afterEach(() => {
  cleanup();
  stopUnlock();
  removeShell();
  vi.useRealTimers();
});

const anna = group({
  buyer_id: 1,
  username: "anna",
  full_name: "Anna Beispiel",
  city: "Wien",
  country_code: "AT",
  items: [
    item({ id: 1, sequence_no: 1, title: "Vase" }),
    item({ id: 2, sequence_no: 2, title: "Teller", packed_at: "2025-01-15 14:00:00" }),
    item({ id: 3, sequence_no: 3, title: "Krug", deferred_at: "2025-01-15 14:01:00" }),
  ],
});
const ben = group({ buyer_id: 2, username: "ben", items: [item({ id: 4, sequence_no: 4, title: "Tasse", quantity: 2 })] });

// The view as the shell mounts it, with the shell's audio output unlocked by any gesture.
function show(groups: CustomerGroupView[] = [anna, ben], sessionId: number | null = 5) {
  const { props } = fakeShell({ sessionFilter: sessionId, dataChanged });
  stopUnlock = unlockOnGesture(props.tones);
  const view = render(<PackingView {...props} customerGroups={groups} />);
  return { ...view, again: (next: CustomerGroupView[]) => view.rerender(<PackingView {...props} customerGroups={next} />) };
}

const field = () => screen.getByRole("textbox", { name: "Scan" }) as HTMLInputElement;
const result = () => screen.getByTestId("scan-result");
const scanned = (status: ScanResult["status"], message: string, buyerId: number | null = null): ScanResult => ({
  status,
  message,
  item: buyerId === null ? null : { id: 9, sequence_no: 1, title: "x", buyer_id: buyerId, buyer_username: "x", session_id: 5, packed_at: null },
  progress: null,
});

async function scan(code: string) {
  await userEvent.type(field(), `${code}{Enter}`);
}

describe("packing counts", () => {
  it("shows 1/3, 1 von 3 and the deferred row, and cannot finish while a row is open", async () => {
    show();
    const annaButton = screen.getByRole("button", { name: /anna/ });
    expect(annaButton.textContent).toContain("1/3");
    await userEvent.click(annaButton);
    expect(screen.getByTestId("packed-count").textContent).toBe("1 von 3");
    expect(screen.getByTestId("packed-line").textContent).toBe("gepackt · 1 zurückgestellt");
    expect(screen.getByText("Anna Beispiel · Wien · AT")).toBeTruthy();
    const finish = screen.getByRole("button", { name: "Fertig gepackt → Sendung anlegen" });
    expect(finish).toHaveProperty("disabled", true);
    expect(finish.title).toBe("Erst alle offenen Positionen packen oder zurückstellen");
  });

  it("tells at the packing table which of the buyer's orders eBay cancelled", async () => {
    show([{ ...anna, cancelled_orders: ["12-001"] }, ben]);
    await userEvent.click(screen.getByRole("button", { name: /anna/ }));
    expect(screen.getByTestId("packing-cancellation").textContent).toBe(
      "⚠ Bestellung 12-001 bei eBay storniert (nicht in der Summe) — diese Artikel nicht einpacken.",
    );
    await userEvent.click(screen.getByRole("button", { name: /ben/ }));
    expect(screen.queryByTestId("packing-cancellation")).toBeNull();
  });

  it("counts a row of quantity 2 as one row and puts buyers with most unpacked rows first", () => {
    show([ben, anna]);
    const buyers = screen.getAllByRole("button", { pressed: false }).filter((b) => /anna|ben/.test(b.textContent ?? ""));
    expect(buyers.map((b) => b.textContent)).toEqual(["anna1/3Anna Beispiel", "ben0/1"]);
  });

  it("shows ✓ for a buyer with nothing left, and the finish button once open rows are gone", async () => {
    const done = group({
      buyer_id: 3,
      username: "carla",
      items: [item({ id: 5, packed_at: "2025-01-15 14:00:00" }), item({ id: 6, packed_at: "2025-01-15 14:00:00", shipment_id: 8 })],
    });
    show([done]);
    const button = screen.getByRole("button", { name: /carla/ });
    expect(button.textContent).toContain("✓");
    await userEvent.click(button);
    expect(screen.getByText("Alles gepackt ✓")).toBeTruthy();
    expect(screen.getByText("Sendung #8")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Fertig gepackt → Sendung anlegen" })).toHaveProperty("disabled", false);
  });

  it("ticks, defers, brings back and undoes rows, each followed by a reload; a failure is said and reloads", async () => {
    bridge.answer("pack_set_packed", null).answer("pack_set_deferred", null);
    show();
    await userEvent.click(screen.getByRole("button", { name: /anna/ }));
    await userEvent.click(screen.getByRole("button", { name: "Abhaken" }));
    await userEvent.click(screen.getByRole("button", { name: "Zurückstellen" }));
    await userEvent.click(screen.getByRole("button", { name: "Zurückholen" }));
    await userEvent.click(screen.getByRole("button", { name: "Rückgängig" }));
    expect(bridge.callsOf("pack_set_packed")).toEqual([
      { itemId: 1, packed: true },
      { itemId: 2, packed: false },
    ]);
    expect(bridge.callsOf("pack_set_deferred")).toEqual([
      { itemId: 1, deferred: true },
      { itemId: 3, deferred: false },
    ]);
    expect(dataChanged).toHaveBeenCalledTimes(4);

    bridge.reject("pack_set_packed", "Datenbankfehler: gesperrt");
    await userEvent.click(screen.getByRole("button", { name: "Abhaken" }));
    expect(screen.getByRole("alert").textContent).toContain("Datenbankfehler: gesperrt");
    expect(dataChanged).toHaveBeenCalledTimes(5);
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "error", message: "Datenbankfehler: gesperrt" }]);

    bridge.reject("pack_set_deferred", "Datenbankfehler: voll");
    await userEvent.click(screen.getByRole("button", { name: "Zurückstellen" }));
    expect(screen.getByRole("alert").textContent).toContain("Datenbankfehler: voll");
    expect(dataChanged).toHaveBeenCalledTimes(6);
    // The next action that succeeds takes the message away.
    bridge.answer("pack_set_packed", null);
    await userEvent.click(screen.getByRole("button", { name: "Abhaken" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("scanning", () => {
  it("opens the scanned item's buyer on the first ok scan and plays the high tone", async () => {
    bridge.answer("pack_scan", scanned("ok", "#001 Vase — gepackt", 1));
    show();
    expect(screen.getByRole("heading", { name: "Kunde wählen" })).toBeTruthy();
    await scan("  #001 ");
    expect(bridge.callsOf("pack_scan")).toEqual([{ sessionId: 5, buyerId: null, code: "#001" }]);
    expect(result().textContent).toBe("#001 Vase — gepackt");
    expect(screen.getByTestId("packed-count").textContent).toBe("1 von 3");
    expect(field().value).toBe("");
    expect(field().placeholder).toBe("Scannen oder #Laufnummer + Enter");
    expect(dataChanged).toHaveBeenCalledOnce();
    expect(FakeAudioContext.played()).toEqual([{ type: "sine", frequency: 1046, gain: 0.18, start: 0, stop: 0.12 }]);
  });

  it("judges another buyer's item with the warning box and two low squares", async () => {
    bridge.answer("pack_scan", scanned("wrong_customer", "STOPP — #004 gehört zu ben", 2));
    show();
    await userEvent.click(screen.getByRole("button", { name: /anna/ }));
    await scan("#004");
    expect(bridge.callsOf("pack_scan")[0]).toEqual({ sessionId: 5, buyerId: 1, code: "#004" });
    expect(result().dataset.status).toBe("wrong_customer");
    expect(result().className).toContain("text-warn-500");
    expect(screen.getByTestId("packing-frame").dataset.flash).toBe("error");
    expect(FakeAudioContext.played()).toEqual([
      { type: "square", frequency: 196, gain: 0.18, start: 0, stop: 0.2 },
      { type: "square", frequency: 196, gain: 0.18, start: 0.26, stop: 0.46 },
    ]);
  });

  it.each([
    ["already_packed", "warn", "square", 660],
    ["wrong_session", "warn", "square", 660],
    ["unknown", "error", "square", 196],
  ] as const)("gives %s the %s flash and tone", async (status, flash, type, frequency) => {
    bridge.answer("pack_scan", scanned(status, "Meldung", 1));
    show();
    await scan("#009");
    expect(screen.getByTestId("packing-frame").dataset.flash).toBe(flash);
    expect(FakeAudioContext.played()[0]).toMatchObject({ type, frequency });
    // Only an ok scan opens a buyer.
    expect(screen.getByRole("heading", { name: "Kunde wählen" })).toBeTruthy();
  });

  it("sends nothing and plays nothing for an empty or blank Enter", async () => {
    show();
    await scan("   ");
    await userEvent.type(field(), "{Enter}");
    expect(bridge.count("pack_scan")).toBe(0);
    expect(FakeAudioContext.played()).toEqual([]);
  });

  it("shows a failed scan as unknown with the error tone and no reload", async () => {
    bridge.reject("pack_scan", "Datenbankfehler: gesperrt");
    show();
    await scan("#001");
    expect(result().dataset.status).toBe("unknown");
    expect(result().textContent).toBe("Datenbankfehler: gesperrt");
    expect(FakeAudioContext.played()).toHaveLength(2);
    expect(dataChanged).not.toHaveBeenCalled();
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "error", message: "Datenbankfehler: gesperrt" }]);
  });

  it("sends the second of two codes only after the first answer opened its buyer", async () => {
    const first = bridge.deferOnce("pack_scan");
    bridge.answer("pack_scan", scanned("wrong_customer", "STOPP — gehört zu ben", 2));
    show();
    // A scanner types both codes faster than the core answers.
    fireEvent.change(field(), { target: { value: "#001" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    fireEvent.change(field(), { target: { value: "#004" } });
    fireEvent.keyDown(field(), { key: "Enter" });
    await act(async () => {});
    expect(bridge.callsOf("pack_scan")).toEqual([{ sessionId: 5, buyerId: null, code: "#001" }]);

    await act(async () => first.resolve(scanned("ok", "#001 gepackt", 1)));
    await act(async () => {});
    expect(bridge.callsOf("pack_scan")[1]).toEqual({ sessionId: 5, buyerId: 1, code: "#004" });
    expect(result().textContent).toBe("STOPP — gehört zu ben");
  });

  it("judges scans without a buyer once the chosen session no longer holds it", async () => {
    bridge.answer("pack_scan", scanned("ok", "#004 gepackt", 2));
    const view = show();
    await userEvent.click(screen.getByRole("button", { name: /anna/ }));
    view.again([ben]); // another session chosen in the header
    expect(screen.getByRole("heading", { name: "Kunde wählen" })).toBeTruthy();
    await scan("#004");
    expect(bridge.callsOf("pack_scan")[0].buyerId).toBeNull();
    expect(screen.getByTestId("packed-count").textContent).toBe("0 von 1");
  });

  it("clears the last result when another buyer is clicked", async () => {
    bridge.answer("pack_scan", scanned("ok", "#001 gepackt", 1));
    show();
    await scan("#001");
    await userEvent.click(screen.getByRole("button", { name: /ben/ }));
    expect(screen.queryByTestId("scan-result")).toBeNull();
  });
});

describe("scan field focus", () => {
  it("has the focus when the view opens and when the buyer or the full-screen flag changes", async () => {
    const { props } = fakeShell({ sessionFilter: 5, dataChanged });
    const view = render(<PackingView {...props} customerGroups={[anna, ben]} />);
    expect(document.activeElement).toBe(field());
    await userEvent.click(screen.getByRole("button", { name: /anna/ }));
    expect(document.activeElement).toBe(field());
    await userEvent.tab();
    expect(document.activeElement).not.toBe(field());
    view.rerender(<PackingView {...props} customerGroups={[anna, ben]} fullScreen />);
    expect(document.activeElement).toBe(field());
  });

  it("lets Tab and Shift+Tab walk the rows, the weight and the finish button, each keeping the focus", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
    const ready = group({
      buyer_id: 7,
      username: "dora",
      items: [item({ id: 7, sequence_no: 7, packed_at: "2025-01-15 14:00:00" }), item({ id: 8, sequence_no: 8 })],
    });
    show([ready]);
    await user.click(screen.getByRole("button", { name: /dora/ }));
    expect(document.activeElement).toBe(field());
    const reached: string[] = [];
    const weight = screen.getByRole("textbox", { name: "Gewicht" });
    for (let i = 0; i < 8 && document.activeElement !== weight; i++) {
      await user.tab();
      const active = document.activeElement as HTMLElement;
      reached.push(active === weight ? "Gewicht" : (active.textContent ?? ""));
      // A second later the element still has it: the field takes only a focus nobody has.
      act(() => vi.advanceTimersByTime(3000));
      expect(document.activeElement).toBe(active);
    }
    expect(reached).toEqual(["Handy-Scan", "Abhaken", "Zurückstellen", "Rückgängig", "Gewicht"]);
    await user.tab({ shift: true });
    await user.tab({ shift: true });
    expect(document.activeElement).not.toBe(field());
    act(() => vi.advanceTimersByTime(3000));
    expect(document.activeElement).not.toBe(field());
  });

  it("reaches the finish button by Tab once everything is packed", async () => {
    const ready = group({ buyer_id: 7, username: "dora", items: [item({ id: 7, packed_at: "2025-01-15 14:00:00" })] });
    show([ready]);
    await userEvent.click(screen.getByRole("button", { name: /dora/ }));
    const finish = screen.getByRole("button", { name: "Fertig gepackt → Sendung anlegen" });
    for (let i = 0; i < 10 && document.activeElement !== finish; i++) await userEvent.tab();
    expect(document.activeElement).toBe(finish);
  });

  it("leaves the weight field its focus and takes a focus that nobody has within a second", async () => {
    vi.useFakeTimers();
    show();
    fireEvent.click(screen.getByRole("button", { name: /anna/ }));
    const weight = screen.getByRole("textbox", { name: "Gewicht" });
    act(() => weight.focus());
    act(() => vi.advanceTimersByTime(3000));
    expect(document.activeElement).toBe(weight);

    act(() => weight.blur());
    expect(document.activeElement).toBe(document.body);
    act(() => vi.advanceTimersByTime(1000));
    expect(document.activeElement).toBe(field());
  });

  it("leaves a dialog over the view its focus", () => {
    vi.useFakeTimers();
    show();
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    const close = document.createElement("button");
    dialog.append(close);
    document.body.append(dialog);
    act(() => close.focus());
    act(() => vi.advanceTimersByTime(2000));
    expect(document.activeElement).toBe(close);
    dialog.remove();
  });

  it("says Scanner bereit only while a scan reaches the view, and rings the focused field", () => {
    show();
    const state = () => screen.getByTestId("scanner-state").textContent;
    expect(state()).toBe("Scanner bereit");
    expect(field().className).toContain("focus:ring-4");
    act(() => void window.dispatchEvent(new FocusEvent("blur")));
    expect(state()).toContain("Scanner nicht bereit");
    act(() => void window.dispatchEvent(new FocusEvent("focus")));
    expect(state()).toBe("Scanner bereit");

    // A modal dialog over the view takes the keyboard.
    const dialog = document.createElement("div");
    dialog.setAttribute("role", "dialog");
    dialog.setAttribute("aria-modal", "true");
    const close = document.createElement("button");
    dialog.append(close);
    document.body.append(dialog);
    act(() => close.focus());
    expect(state()).toContain("Scanner nicht bereit");
    dialog.remove();
    act(() => field().focus());
    expect(state()).toBe("Scanner bereit");
  });

  it("takes the scans the shell hands over while there is something to pack", async () => {
    let taker: ((code: string) => void) | null = null;
    const takeScans = vi.fn((next: (code: string) => void) => {
      taker = next;
      return () => void (taker = null);
    });
    bridge.answer("pack_scan", scanned("ok", "#001 gepackt", 1));
    const { props } = fakeShell({ sessionFilter: 5, dataChanged, takeScans });
    const view = render(<PackingView {...props} customerGroups={[anna]} />);
    expect(taker).not.toBeNull();
    await act(async () => taker!("#001"));
    await waitFor(() => expect(bridge.callsOf("pack_scan")).toEqual([{ sessionId: 5, buyerId: null, code: "#001" }]));
    view.rerender(<PackingView {...props} customerGroups={[]} />);
    expect(taker).toBeNull();
    view.rerender(<PackingView {...props} customerGroups={[anna]} />);
    view.unmount();
    expect(taker).toBeNull();
  });
});

describe("the verdict for a screen reader", () => {
  it("speaks in a region that is there before the first scan, and again for the same text", async () => {
    bridge.answer("pack_scan", scanned("already_packed", "#002 ist bereits gepackt.", 1));
    show();
    const region = screen.getByRole("status");
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.textContent).toBe("");
    await scan("#002");
    expect(screen.getByRole("status")).toBe(region);
    const first = within(region).getByTestId("scan-result");
    expect(region.textContent).toBe("#002 ist bereits gepackt.");
    await scan("#002");
    // A new box, so the same words are read once more.
    expect(within(region).getByTestId("scan-result")).not.toBe(first);
  });
});

describe("flash and tones", () => {
  it("clears the flash after 700 ms for ok and 1,400 ms for a warning, a new one restarting the time", async () => {
    vi.useFakeTimers();
    bridge.answer("pack_scan", scanned("ok", "gepackt", 1));
    show();
    const frame = screen.getByTestId("packing-frame");
    const enter = async (code: string) => {
      fireEvent.change(field(), { target: { value: code } });
      fireEvent.keyDown(field(), { key: "Enter" });
      await act(async () => {});
    };
    await enter("#001");
    expect(frame.dataset.flash).toBe("ok");
    act(() => vi.advanceTimersByTime(699));
    expect(frame.dataset.flash).toBe("ok");
    act(() => vi.advanceTimersByTime(1));
    expect(frame.dataset.flash).toBe("");

    bridge.answer("pack_scan", scanned("already_packed", "schon gepackt", 1));
    await enter("#001");
    act(() => vi.advanceTimersByTime(1000));
    await enter("#001");
    act(() => vi.advanceTimersByTime(1399));
    expect(frame.dataset.flash).toBe("warn");
    act(() => vi.advanceTimersByTime(1));
    expect(frame.dataset.flash).toBe("");
  });

  it("makes no sound before any key or pointer event, and skips tones while the context is suspended", async () => {
    bridge.answer("pack_scan", scanned("ok", "gepackt", 1));
    show();
    const enter = async () => {
      fireEvent.change(field(), { target: { value: "#001" } });
      fireEvent.keyDown(field(), { key: "Enter" });
      await act(async () => {});
    };
    // A phone scan before any gesture: no context is made outside an event.
    await act(async () => bridge.emit("scan-received", { code: "#001" }));
    await act(async () => {});
    expect(FakeAudioContext.instances).toHaveLength(0);

    // Made in a key event but still suspended; resume() never settles and is not awaited.
    FakeAudioContext.startRunning = false;
    FakeAudioContext.resumeSettles = false;
    await enter();
    expect(FakeAudioContext.instances).toHaveLength(1);
    expect(FakeAudioContext.instances[0].resumes).toBe(1);
    expect(FakeAudioContext.played()).toEqual([]);
    expect(result().textContent).toBe("gepackt");

    // Once running, later tones play, phone scans included.
    FakeAudioContext.instances[0].state = "running";
    await act(async () => bridge.emit("scan-received", { code: "#002" }));
    await act(async () => {});
    expect(FakeAudioContext.played()).toHaveLength(1);
  });
});

describe("phone session validity", () => {
  it.each([
    [12, "12 h"],
    [1.5, "1,5 h"],
    [1, "1 h"],
    [0.5, "30 min"],
    [0.001, "unter 1 min"],
  ])("%s hours read %s", (hours, text) => expect(validityText(hours)).toBe(text));
});

describe("phone scanning", () => {
  const session = { url: "https://relay.example/scan?s=abcd1234", svg: "<svg xmlns='http://www.w3.org/2000/svg'/>", token_prefix: "abcd", valid_hours: 12 };

  it("shows the QR code as an image, counts phone scans and resets the count when ended", async () => {
    bridge.answer("scan_session_start", session).answer("scan_session_stop", null);
    bridge.answer("pack_scan", scanned("ok", "#001 gepackt", 1));
    show();
    await userEvent.click(screen.getByRole("button", { name: "Handy-Scan" }));
    const qr = screen.getByRole("img", { name: /QR-Code/ }) as HTMLImageElement;
    expect(qr.src.startsWith("data:image/svg+xml;")).toBe(true);
    expect(screen.getByText("Sitzung abcd… · gültig 12 h · mehrere Handys gleichzeitig möglich")).toBeTruthy();

    await act(async () => bridge.emit("scan-received", { code: " #001 " }));
    await act(async () => {});
    expect(bridge.callsOf("pack_scan")).toEqual([{ sessionId: 5, buyerId: null, code: "#001" }]);
    expect(screen.getByRole("button", { name: "Handy verbunden · 1" })).toBeTruthy();

    await userEvent.click(screen.getByRole("button", { name: "Sitzung beenden" }));
    expect(bridge.callsOf("scan_session_stop")).toEqual([{ url: session.url }]);
    expect(screen.getByRole("button", { name: "Handy-Scan" })).toBeTruthy();
  });

  it("shows a failed start in the panel and offers to try again", async () => {
    bridge.rejectOnce("scan_session_start", "Relay nicht erreichbar (Zeitüberschreitung)");
    bridge.answer("scan_session_start", session);
    show();
    await userEvent.click(screen.getByRole("button", { name: "Handy-Scan" }));
    expect(screen.getByRole("alert").textContent).toBe("Relay nicht erreichbar (Zeitüberschreitung)");
    expect(screen.getByText("—")).toBeTruthy();
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "error", message: "Relay nicht erreichbar (Zeitüberschreitung)" }]);
    await userEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
    expect(screen.getByRole("img", { name: /QR-Code/ })).toBeTruthy();
  });

  it("says a failed end and keeps no session", async () => {
    const text = "Die Handy-Sitzung konnte am Relay nicht beendet werden (Relay antwortet mit HTTP 503) — die App versucht es weiter. Scans von Handys nimmt sie schon nicht mehr an.";
    bridge.answer("scan_session_start", session).rejectOnce("scan_session_stop", text);
    show();
    await userEvent.click(screen.getByRole("button", { name: "Handy-Scan" }));
    await userEvent.click(screen.getByRole("button", { name: "Sitzung beenden" }));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(screen.getByRole("button", { name: "Handy-Scan" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Sitzung beenden" })).toBeNull();
  });

  it("ends the session in the window when its validity is over and writes hours in German", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      bridge.answer("scan_session_start", { ...session, valid_hours: 0.5 });
      show();
      await userEvent.click(screen.getByRole("button", { name: "Handy-Scan" }));
      expect(screen.getByText("Sitzung abcd… · gültig 30 min · mehrere Handys gleichzeitig möglich")).toBeTruthy();
      await act(async () => vi.advanceTimersByTime(30 * 60 * 1000 + 1));
      expect(screen.getByRole("button", { name: "Handy-Scan" })).toBeTruthy();
      expect(screen.getByRole("alert").textContent).toBe(
        "Handy-Sitzung abgelaufen — für weitere Scans eine neue Sitzung starten.",
      );
    } finally {
      vi.useRealTimers();
    }
  });

  it("processes no phone scans after the view is left", async () => {
    const view = show();
    view.unmount();
    bridge.emit("scan-received", { code: "#001" });
    await act(async () => {});
    expect(bridge.count("pack_scan")).toBe(0);
  });
});

describe("finishing a buyer", () => {
  const finished = (fields = {}) => ({
    shipment_id: 14,
    items: 1,
    orders_packed: 1,
    delivery_note: null,
    delivery_note_queued: false,
    delivery_note_error: null,
    ...fields,
  });

  it.each([
    ["1,25", 1.25],
    [" 2.5 ", 2.5],
    ["abc", null],
    ["0", 0],
    ["", null],
    ["  ", null],
  ])("reads the weight %j as %j", (text, weight) => {
    expect(parseWeight(text)).toBe(weight);
  });

  it.each([
    [{}, "1,25", "Sendung #14 angelegt: 1 Position, 1,25 kg. Label kaufen unter Versand (Strg+4)."],
    [{}, "abc", "Sendung #14 angelegt: 1 Position. Label kaufen unter Versand (Strg+4)."],
    [{}, "0", "Sendung #14 angelegt: 1 Position. Label kaufen unter Versand (Strg+4)."],
    [
      { items: 3, delivery_note: "LS-2025-00007", delivery_note_queued: true },
      "",
      "Sendung #14 angelegt: 3 Positionen. Label kaufen unter Versand (Strg+4). Lieferschein LS-2025-00007 wird gedruckt.",
    ],
    [
      { delivery_note: "LS-2025-00007" },
      "",
      "Sendung #14 angelegt: 1 Position. Label kaufen unter Versand (Strg+4). Lieferschein LS-2025-00007 erzeugt.",
    ],
    [
      { delivery_note_error: "Kein Steuermodus gewählt." },
      "",
      "Sendung #14 angelegt: 1 Position. Label kaufen unter Versand (Strg+4). ⚠ Lieferschein: Kein Steuermodus gewählt.",
    ],
  ])("builds the message for %j with weight %j", (fields, weight, text) => {
    expect(finishMessage(finished(fields), weight)).toBe(text);
  });

  const ready = group({ buyer_id: 7, username: "dora", items: [item({ id: 7, packed_at: "2025-01-15 14:00:00" })] });

  it("sends the weight, shows the message, empties the field, reloads and lets the next scan open its buyer", async () => {
    bridge.answer("pack_finish", finished());
    show([ready]);
    await userEvent.click(screen.getByRole("button", { name: /dora/ }));
    await userEvent.type(screen.getByRole("textbox", { name: "Gewicht" }), "1,25");
    await userEvent.click(screen.getByRole("button", { name: "Fertig gepackt → Sendung anlegen" }));
    expect(bridge.callsOf("pack_finish")).toEqual([{ sessionId: 5, buyerId: 7, weightKg: 1.25 }]);
    expect(screen.getByTestId("finish-message").textContent).toBe(
      "Sendung #14 angelegt: 1 Position, 1,25 kg. Label kaufen unter Versand (Strg+4).",
    );
    expect(dataChanged).toHaveBeenCalledOnce();
    expect(bridge.count("log_frontend")).toBe(0);
    // The finished buyer is no longer open: the next parcel's first scan opens its own.
    expect(screen.getByRole("heading", { name: "Kunde wählen" })).toBeTruthy();
    expect(document.activeElement).toBe(field());
    bridge.answer("pack_scan", scanned("ok", "#004 gepackt", 2));
    await scan("#004");
    expect(bridge.callsOf("pack_scan")).toEqual([{ sessionId: 5, buyerId: null, code: "#004" }]);
    await userEvent.click(screen.getByRole("button", { name: "Meldung schließen" }));
    expect(screen.queryByTestId("finish-message")).toBeNull();
  });

  it("finishes a buyer by keyboard alone: weight typed, Tab to the button, Enter", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime, delay: 150 });
    bridge.answer("pack_finish", finished());
    show([ready, ben]);
    await user.click(screen.getByRole("button", { name: /dora/ }));
    const weight = screen.getByRole("textbox", { name: "Gewicht" });
    const finish = screen.getByRole("button", { name: "Fertig gepackt → Sendung anlegen" });
    for (let i = 0; i < 10 && document.activeElement !== weight; i++) await user.tab();
    expect(document.activeElement).toBe(weight);
    await user.keyboard("2,5");
    await user.tab();
    expect(document.activeElement).toBe(finish);
    await user.keyboard("{Enter}");
    await act(async () => {});
    expect(bridge.callsOf("pack_finish")).toEqual([{ sessionId: 5, buyerId: 7, weightKg: 2.5 }]);
    expect(screen.getByRole("heading", { name: "Kunde wählen" })).toBeTruthy();
    expect(document.activeElement).toBe(field());
  });

  it("shows the core's refusal and keeps the weight", async () => {
    bridge.reject("pack_finish", "Keine gepackten Positionen ohne Sendung.");
    show([ready]);
    await userEvent.click(screen.getByRole("button", { name: /dora/ }));
    await userEvent.type(screen.getByRole("textbox", { name: "Gewicht" }), "abc");
    await userEvent.click(screen.getByRole("button", { name: "Fertig gepackt → Sendung anlegen" }));
    expect(bridge.callsOf("pack_finish")[0].weightKg).toBeNull();
    expect(screen.getByTestId("finish-message").textContent).toBe("Keine gepackten Positionen ohne Sendung.");
    expect(screen.getByRole("textbox", { name: "Gewicht" })).toHaveProperty("value", "abc");
    expect(dataChanged).not.toHaveBeenCalled();
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "error", message: "Keine gepackten Positionen ohne Sendung." }]);
  });
});

it("shows Nichts zu packen without any groups", () => {
  show([]);
  expect(screen.getByRole("heading", { name: "Nichts zu packen" })).toBeTruthy();
  expect(within(document.body).queryByRole("textbox", { name: "Scan" })).toBeNull();
});

// The packing view inside the real shell: its header, its sidebar and its audio output.
describe("in the window", () => {
  const monday = session(1, "Montag");
  const sunday = session(2, "Sonntag");

  async function packingInShell() {
    bridge
      .answer("list_sessions", [sunday, monday])
      .answer("list_customer_groups", (args: Record<string, unknown>) => (args.sessionId === 1 ? [anna] : [ben]));
    render(<Shell />);
    await waitFor(() => expect(bridge.count("setup_status")).toBe(1));
    const user = userEvent.setup();
    const nav = () => screen.getByRole("navigation", { name: "Ansichten" });
    const show = async (label: RegExp) => user.click(within(nav()).getByRole("button", { name: label }));
    await show(/Packmodus/);
    await waitFor(() => expect(screen.getByRole("button", { name: /ben/ })).toBeTruthy());
    return { user, show };
  }

  it("leaves the header's session select its focus after a choice, and sends the next code to the scan", async () => {
    bridge.answer("pack_scan", scanned("ok", "#001 Vase — gepackt", 1));
    const { user } = await packingInShell();
    const select = screen.getByRole("combobox", { name: "Session" });
    await user.selectOptions(select, "Montag");
    await waitFor(() => expect(screen.getByRole("button", { name: /anna/ })).toBeTruthy());
    expect(document.activeElement).toBe(select);
    await user.keyboard("#001{Enter}");
    await waitFor(() => expect(bridge.callsOf("pack_scan")).toEqual([{ sessionId: 1, buyerId: null, code: "#001" }]));
    expect((select as HTMLSelectElement).value).toBe("1");
  });

  it("sends a code typed after the session select was closed unchanged to the scan, not the select", async () => {
    bridge.answer("pack_scan", scanned("ok", "#001 Vase — gepackt", 1));
    const { user } = await packingInShell();
    const select = screen.getByRole("combobox", { name: "Session" }) as HTMLSelectElement;
    const before = select.value;
    // Opened and closed with the same session: no change event, the select has the focus.
    await user.click(select);
    expect(document.activeElement).toBe(select);
    await user.keyboard("#001{Enter}");
    await waitFor(() =>
      expect(bridge.callsOf("pack_scan")).toEqual([{ sessionId: Number(before), buyerId: null, code: "#001" }]),
    );
    expect(select.value).toBe(before);
    expect(document.activeElement).toBe(field());
  });

  it("keeps one audio output across visits, so phone scans sound after Versand and back", async () => {
    bridge.answer("pack_scan", scanned("ok", "#004 gepackt", 2));
    const { show } = await packingInShell();
    const phoneScan = async (code: string) => {
      await act(async () => bridge.emit("scan-received", { code }));
      await waitFor(() => expect(result().textContent).toBe("#004 gepackt"));
    };
    // The click that opened the view made the output: the first phone scan already sounds.
    await phoneScan("#004");
    expect(FakeAudioContext.played()).toHaveLength(1);

    await show(/Versand/);
    await show(/Packmodus/);
    await phoneScan("#004");
    expect(FakeAudioContext.instances).toHaveLength(1);
    expect(FakeAudioContext.played()).toEqual([
      { type: "sine", frequency: 1046, gain: 0.18, start: 0, stop: 0.12 },
      { type: "sine", frequency: 1046, gain: 0.18, start: 0, stop: 0.12 },
    ]);
  });
});

describe("packing a buyer of 40 items", () => {
  it("keeps scan field and verdict at the top, lets the rows scroll and keeps weight and finish in a footer", async () => {
    bridge.answer("pack_scan", scanned("ok", "✓ #301 gepackt", 1));
    show(realGroups());
    await userEvent.click(screen.getByRole("button", { name: (name) => name.startsWith(LONG_USER) && name.includes("/40") }));
    await scan("#301");
    const section = field().closest("section")!;
    const rows = screen.getByTestId("packing-rows");
    const footer = screen.getByTestId("packing-footer");
    // Only the rows' region scrolls; the section itself does not, so nothing at its top or
    // in its footer can leave the window.
    expect(section.className).not.toContain("overflow-y-auto");
    expect(rows.className).toContain("overflow-y-auto");
    expect(within(rows).getAllByRole("button", { name: "Abhaken" })).toHaveLength(40);
    // In the order of the page: field, verdict, rows, footer, each a child of the section.
    const order = [field().closest("section > *"), screen.getByRole("status"), rows, footer].map((e) =>
      [...section.children].indexOf(e as Element),
    );
    expect(order.every((at, i) => at >= 0 && (i === 0 || at > order[i - 1]))).toBe(true);
    expect(within(footer).getByRole("textbox", { name: "Gewicht" })).toBeTruthy();
    expect(within(footer).getByRole("button", { name: "Fertig gepackt → Sendung anlegen" })).toBeTruthy();
  });

  it("takes a code scanned into the weight field as a scan, not as a weight", async () => {
    bridge.answer("pack_scan", scanned("ok", "✓ #002 gepackt", 1));
    show();
    await userEvent.click(screen.getByRole("button", { name: /anna/ }));
    const weight = screen.getByRole("textbox", { name: "Gewicht" }) as HTMLInputElement;
    weight.focus();
    await userEvent.keyboard("#002{Enter}");
    await waitFor(() => expect(bridge.callsOf("pack_scan")).toEqual([{ sessionId: 5, buyerId: 1, code: "#002" }]));
    expect(weight.value).toBe("");
    expect(document.activeElement).toBe(field());
    expect(bridge.count("pack_finish")).toBe(0);
    // A weight stays a weight.
    weight.focus();
    await userEvent.keyboard("1,25{Enter}");
    expect(weight.value).toBe("1,25");
    expect(bridge.callsOf("pack_scan")).toHaveLength(1);
  });
});
