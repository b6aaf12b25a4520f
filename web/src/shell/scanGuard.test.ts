import { fireEvent } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installScanGuard, KeyRun, SCAN_FIELD_ATTRIBUTE, SCANNER_TIMING } from "./scanGuard";

describe("telling a scanner from typing", () => {
  // Each case: the characters with the pause before each (ms), then the pause before Enter.
  it.each<[string, [string, number][], number, string | null]>([
    ["a scanner's code", [["#", 0], ["0", 12], ["4", 12], ["0", 12]], 12, "#040"],
    ["a test injector's ten milliseconds a key", [["1", 0], ["2", 10], ["3", 10], ["4", 10], ["5", 10], ["6", 10], ["7", 10], ["8", 10]], 10, "12345678"],
    ["pauses right at the limit", [["#", 0], ["7", SCANNER_TIMING.maxGapMs]], SCANNER_TIMING.maxGapMs, "#7"],
    ["a person typing", [["a", 0], ["n", 140], ["n", 120], ["a", 160]], 300, null],
    ["a fast person with one slow key", [["#", 0], ["0", 30], ["4", 90], ["0", 30]], 30, "40"],
    ["one character is no scan", [["7", 0]], 10, null],
    ["a pause before the Enter", [["#", 0], ["0", 10], ["4", 10]], SCANNER_TIMING.maxGapMs + 1, null],
    ["a burst after typing takes only the burst", [["x", 0], ["#", 400], ["1", 10], ["2", 10]], 10, "#12"],
  ])("%s", (_, keys, enterAfter, code) => {
    const run = new KeyRun();
    let at = 1000;
    for (const [ch, pause] of keys) run.char(ch, (at += pause));
    expect(run.enter((at += enterAfter))).toBe(code);
    // An Enter ends the run: a second Enter right after is no scan.
    expect(run.enter(at + 1)).toBeNull();
  });

  it("begins a new run after a pause, which is when the field is remembered", () => {
    const run = new KeyRun({ maxGapMs: 20, minChars: 3 });
    expect(run.char("a", 0)).toBe(true);
    expect(run.char("b", 20)).toBe(false);
    expect(run.char("c", 41)).toBe(true);
    expect(run.enter(50)).toBeNull(); // "c" alone is shorter than 3
  });
});

describe("the guard in the page", () => {
  // Every key event advances the clock by the step: the test says how fast the keys come.
  let clock = { now: 0, step: 10 };
  let scans: string[];
  let stop: () => void;
  beforeEach(() => {
    clock = { now: 0, step: 10 };
    scans = [];
    stop = installScanGuard(window, { onScan: (code) => scans.push(code), clock: () => (clock.now += clock.step) });
  });
  afterEach(() => {
    stop();
    document.body.replaceChildren();
  });

  function mount<T extends HTMLElement>(element: T): T {
    document.body.append(element);
    element.focus();
    return element;
  }

  it("keeps a scanner's Enter from a focused button and hands the code on", async () => {
    const click = vi.fn();
    const button = mount(document.createElement("button"));
    button.addEventListener("click", click);
    await userEvent.keyboard("#040{Enter}");
    expect(scans).toEqual(["#040"]);
    expect(click).not.toHaveBeenCalled();
    // A person's Enter presses it.
    clock.step = 300;
    await userEvent.keyboard("{Enter}");
    expect(click).toHaveBeenCalledOnce();
  });

  it("takes a scanner's code back out of a text field, its earlier text and cursor kept", async () => {
    const field = mount(document.createElement("input"));
    const inputs = vi.fn();
    field.addEventListener("input", inputs);
    clock.step = 200;
    await userEvent.type(field, "anna");
    field.setSelectionRange(2, 2);
    clock.now += 1000; // the scan comes a second later
    clock.step = 10;
    await userEvent.keyboard("#109{Enter}");
    expect(scans).toEqual(["#109"]);
    expect(field.value).toBe("anna");
    expect([field.selectionStart, field.selectionEnd]).toEqual([2, 2]);
    // The page heard the field change back, as after an edit.
    expect(inputs.mock.calls.length).toBe(4 + 4 + 1);
  });

  it("leaves typing alone: the text stays and the Enter reaches the page", async () => {
    const form = document.createElement("form");
    const submit = vi.fn((event: Event) => event.preventDefault());
    form.addEventListener("submit", submit);
    const field = document.createElement("input");
    form.append(field, Object.assign(document.createElement("button"), { type: "submit" }));
    document.body.append(form);
    field.focus();
    clock.step = 150;
    await userEvent.keyboard("#109{Enter}");
    expect(scans).toEqual([]);
    expect(field.value).toBe("#109");
    expect(submit).toHaveBeenCalledOnce();
  });

  it("puts a select's choice back", () => {
    const select = mount(document.createElement("select"));
    for (const value of ["1", "2"]) select.append(Object.assign(document.createElement("option"), { value, text: value }));
    const changes = vi.fn();
    select.addEventListener("change", changes);
    fireEvent.keyDown(select, { key: "2" });
    select.value = "2"; // the select's own type-ahead
    fireEvent.keyDown(select, { key: "0" });
    fireEvent.keyDown(select, { key: "Enter" });
    expect(scans).toEqual(["20"]);
    expect(select.value).toBe("1");
    expect(changes).toHaveBeenCalledOnce();
  });

  it("leaves the scan field its keys, Enter included", async () => {
    const field = document.createElement("input");
    field.setAttribute(SCAN_FIELD_ATTRIBUTE, "");
    const enter = vi.fn();
    field.addEventListener("keydown", (event) => event.key === "Enter" && enter());
    mount(field);
    await userEvent.keyboard("#040{Enter}");
    expect(scans).toEqual([]);
    expect(field.value).toBe("#040");
    expect(enter).toHaveBeenCalledOnce();
  });

  it("takes the whole code when the scan field gets the focus in the middle of a burst, and empties it", async () => {
    const field = document.createElement("input");
    field.setAttribute(SCAN_FIELD_ATTRIBUTE, "");
    const enter = vi.fn();
    field.addEventListener("keydown", (event) => event.key === "Enter" && enter());
    document.body.append(field);
    (document.activeElement as HTMLElement | null)?.blur();
    await userEvent.keyboard("12");
    // The packing view opened a buyer and gave its field the focus while the scanner typed on.
    field.focus();
    await userEvent.keyboard("345678{Enter}");
    expect(scans).toEqual(["12345678"]);
    expect(field.value).toBe("");
    expect(enter).not.toHaveBeenCalled();
  });

  it("takes the code when the first key moved the focus from a select into the scan field", async () => {
    const select = mount(document.createElement("select"));
    select.append(Object.assign(document.createElement("option"), { value: "1", text: "Montag" }));
    const field = document.createElement("input");
    field.setAttribute(SCAN_FIELD_ATTRIBUTE, "");
    document.body.append(field);
    // As the packing view does: a character typed at a select goes to the scan field.
    const move = (event: KeyboardEvent) => event.key.length === 1 && document.activeElement === select && field.focus();
    document.addEventListener("keydown", move, true);
    await userEvent.keyboard("#001{Enter}");
    document.removeEventListener("keydown", move, true);
    expect(scans).toEqual(["#001"]);
    expect(field.value).toBe("");
    expect(select.value).toBe("1");
  });

  it("breaks a run at a shortcut or any other key, but not at Shift", async () => {
    mount(document.createElement("button"));
    await userEvent.keyboard("#0{Control>}a{/Control}40{Enter}");
    await userEvent.keyboard("#0{ArrowDown}4{Enter}");
    expect(scans).toEqual(["40"]);
    await userEvent.keyboard("{Shift>}#{/Shift}7{Enter}");
    expect(scans).toEqual(["40", "#7"]);
  });

  it("stops watching when told", async () => {
    stop();
    mount(document.createElement("button"));
    await userEvent.keyboard("#040{Enter}");
    expect(scans).toEqual([]);
  });
});
