import { describe, expect, it } from "vitest";
import { item, order } from "../test/records";
import { filterOrders, leftOutLine,
  liveFigures, printState, riseDelay, saleNews, unprintedBanner } from "./liveModel";

describe("live search", () => {
  const orders = [
    order({ id: 1, buyer_username: "anna_b", items: [item({ id: 11, sequence_no: 5, title: "Vase" })] }),
    order({ id: 2, buyer_username: "ben", items: [item({ id: 12, sequence_no: 15, title: "Teller" })] }),
    order({ id: 3, buyer_username: "carla", items: [item({ id: 13, sequence_no: 50, title: "Krug" })] }),
    order({ id: 4, buyer_username: "dora5", items: [item({ id: 14, sequence_no: 7, title: "Tasse" })] }),
    order({ id: 5, external_id: "17-0555", buyer_username: "emil", items: [item({ id: 15, sequence_no: 8 })] }),
    order({ id: 6, buyer_username: "fritz", buyer_name: "Fritz Grün", items: [item({ id: 16, title: "Schale 5er" })] }),
  ];
  const ids = (search: string) => filterOrders(orders, search).map((o) => o.id);

  it.each([
    ["", [1, 2, 3, 4, 5, 6]],
    ["#5", [1]], // the sequence number exactly, not 15 or 50
    ["5", [1, 4, 5, 6]], // number 5, and "5" inside a name, an order number or a title
    ["#15", [2]],
    ["ANNA", [1]],
    ["nna_", [1]],
    ["grün", [6]],
    ["TELLER", [2]],
    ["#", []],
    ["#x", []],
  ])("%j finds orders %j", (search, expected) => {
    expect(ids(search)).toEqual(expected);
  });
});

describe("live figures", () => {
  it("leaves a cancelled order out of every figure and counts it apart", () => {
    const figures = liveFigures([
      order({ id: 1, buyer_id: 1, total_amount: "1234.50", items: [item({ id: 1 }), item({ id: 2 })] }),
      order({ id: 2, buyer_id: 1, total_amount: "0.10" }),
      order({ id: 3, buyer_id: 2, total_amount: "99.99", payment_status: "cancelled" }),
      order({ id: 4, buyer_id: 3, total_amount: null }),
      order({ id: 5, buyer_id: 3, total_amount: "0.20" }),
    ]);
    // 0.10 + 0.20 in cents, no float drift.
    expect(figures).toEqual({ sales: 5, revenue: "1234.80", customers: 2, cancelled: 1 });
    expect(leftOutLine(figures.cancelled)).toBe("ohne 1 stornierte Bestellung");
    expect(leftOutLine(3)).toBe("ohne 3 stornierte Bestellungen");
    expect(leftOutLine(0)).toBeUndefined();
  });
});

describe("item print state", () => {
  const d = null;
  it.each([
    [{ printed_at: "2025-01-15 14:07:00", print_status: "done", print_detail: d }, "✓ gedruckt", "Nachdrucken"],
    [{ printed_at: "2025-01-15 14:07:00", print_status: "pending", print_detail: d }, "✓ gedruckt", null],
    [{ printed_at: "2025-01-15 14:07:00", print_status: "printing", print_detail: "Drucker pausiert" }, "✓ gedruckt", null],
    [{ printed_at: null, print_status: "pending", print_detail: d }, "⏳ in der Queue", null],
    [{ printed_at: null, print_status: "failed", print_detail: d }, "⚠ Druckfehler", "Drucken"],
    [{ printed_at: null, print_status: null, print_detail: d }, "kein Etikett", "Drucken"],
    [{ printed_at: null, print_status: "done", print_detail: d }, "kein Etikett", "Drucken"],
    // At the printer: never "gedruckt" before CUPS completed it, and why it waits.
    [{ printed_at: null, print_status: "printing", print_detail: "Drucker pausiert" }, "🖨 am Drucker — Drucker pausiert", null],
    [{ printed_at: null, print_status: "sending", print_detail: d }, "🖨 am Drucker — wartet auf den Drucker", null],
    // The reason from the first failed attempt on, not only after the last.
    [
      { printed_at: null, print_status: "pending", print_detail: "PDF-Druck fehlgeschlagen: lp: Destination \"A\" is not accepting jobs. Drucker eingeschaltet und im System eingerichtet?" },
      "⚠ Druckfehler, neuer Versuch folgt — PDF-Druck fehlgeschlagen: lp: Destination \"A\" is not accepting jobs. Drucker eingeschaltet und im System eingerichtet?",
      null,
    ],
    [{ printed_at: null, print_status: "failed", print_detail: "Drucker fehlt" }, "⚠ Druckfehler — Drucker fehlt", "Drucken"],
  ])("%j shows %j with button %j", (fields, text, button) => {
    const state = printState(fields);
    expect(state.text).toBe(text);
    expect(state.button?.label ?? null).toBe(button);
  });
});

describe("unprinted banner", () => {
  it.each([
    [{ unprinted_items: 3, failed: 0 }, "3 Positionen ohne Etikett"],
    [{ unprinted_items: 1, failed: 2 }, "1 Position ohne Etikett · 2 Druckaufträge fehlgeschlagen"],
    [{ unprinted_items: 0, failed: 1 }, "0 Positionen ohne Etikett · 1 Druckaufträge fehlgeschlagen"],
    [{ unprinted_items: 0, failed: 0 }, null],
  ])("%j reads %j", (queue, text) => {
    expect(unprintedBanner(queue)).toBe(text);
  });

  it("shows nothing while no counts are known", () => {
    expect(unprintedBanner(null)).toBeNull();
  });
});

it("lets cards rise in one after another, the 13th and later with the full delay", () => {
  expect([0, 1, 11, 12, 13, 400].map(riseDelay)).toEqual([0, 35, 385, 400, 400, 400]);
});

describe("the news of new sales", () => {
  const sale = (id: number, seq: number, title: string, buyer = "anna") =>
    order({ id, buyer_username: buyer, items: [item({ id: id * 10, sequence_no: seq, title })] });
  const before = [sale(1, 352, "Vase"), sale(2, 353, "Teller", "ben")];

  it.each([
    ["nothing new", before, null],
    ["a sale gone", [before[0]], null],
    ["one new sale", [sale(3, 354, "Schallplatte Jazz", "neue_kaeuferin"), ...before], "Neuer Verkauf #354 — Schallplatte Jazz, neue_kaeuferin."],
    [
      "two, in number order",
      [sale(4, 355, "Krug"), sale(3, 354, "Tasse"), ...before],
      "Neuer Verkauf #354 — Tasse, anna. Neuer Verkauf #355 — Krug, anna.",
    ],
    [
      "many: the count and the newest",
      [sale(6, 357, "Uhr"), sale(5, 356, "Ring"), sale(4, 355, "Krug"), sale(3, 354, "Tasse"), ...before],
      "4 neue Verkäufe, zuletzt #357 — Uhr, anna.",
    ],
  ])("%s", (_, after, news) => {
    expect(saleNews(before, after)).toBe(news);
  });

  it("counts a new item of a known order", () => {
    const grown = { ...before[0], items: [...before[0].items, item({ id: 99, sequence_no: 360, title: "Deckel" })] };
    expect(saleNews(before, [grown, before[1]])).toBe("Neuer Verkauf #360 — Deckel, anna.");
  });
});
