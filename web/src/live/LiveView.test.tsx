import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { OrderView, QueueStats } from "../api";
import { viewWorld } from "../test/actionRunner";
import { emptyQueue } from "../test/fakeBridge";
import { item, order, session } from "../test/records";
import { LONG_USER, realOrders } from "../test/realDay";
import { LiveView } from "./LiveView";

const world = viewWorld();

function show(orders: OrderView[], search = "", queue: QueueStats | null = null) {
  return render(<LiveView {...world.shell.props} orders={orders} search={search} queue={queue} />);
}

const figure = (label: string) => within(screen.getByRole("group", { name: label })).getByTestId("figure-value");

describe("live view", () => {
  it("keeps one polite live region from the empty list to the first sale, which it says", () => {
    const view = render(<LiveView {...world.shell.props} orders={[]} search="" queue={null} />);
    const region = screen.getByRole("status");
    expect(region.getAttribute("aria-live")).toBe("polite");
    expect(region.textContent).toBe("");
    const first = [order({ id: 1, items: [item({ id: 1, sequence_no: 354, title: "Vase" })] })];
    view.rerender(<LiveView {...world.shell.props} orders={first} search="" queue={null} saleNews="Neuer Verkauf #354 — Vase, anna." />);
    expect(screen.getByRole("status")).toBe(region);
    expect(region.textContent).toBe("Neuer Verkauf #354 — Vase, anna.");
    expect(screen.getAllByRole("status")).toHaveLength(1);
  });

  it("offers demo data when there are no sales and reloads after creating them", async () => {
    world.bridge.answer("seed_demo_data", { created: true, message: "12 Verkäufe angelegt" });
    show([]);
    expect(screen.getByRole("heading", { name: "Noch keine Verkäufe" })).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Testdaten anlegen" }));
    expect(world.bridge.count("seed_demo_data")).toBe(1);
    expect(world.shell.log).toEqual(["reload"]); // the command's answer is not shown
  });

  it("shows one card per order with chips, buyer, items, total, status and time", () => {
    show([
      order({
        id: 1,
        buyer_username: "anna_b",
        buyer_name: "Anna Beispiel",
        total_amount: "1234.5",
        status: "shipped",
        created_at_remote: "2025-01-15 14:07:00",
        items: [
          item({ id: 1, sequence_no: 7, title: "Vase", sold_format: "AUCTION", printed_at: "2025-01-15 14:08:00" }),
          item({ id: 2, sequence_no: 8, title: "Teller", print_status: "failed" }),
        ],
      }),
    ]);
    const card = screen.getByTestId("order-card");
    const text = card.textContent ?? "";
    for (const part of ["#007", "#008", "anna_b", "Anna Beispiel", "Vase", "Auktion", "✓ gedruckt", "⚠ Druckfehler", "Versendet"]) {
      expect(text).toContain(part);
    }
    expect(text).toContain("1.234,50\u00a0€");
    expect(text).toContain("15:07"); // 14:07 UTC in Berlin winter time
    expect(within(card).getByRole("button", { name: "Nachdrucken" }).title).toBe("Etikett nachdrucken");
    expect(within(card).getByRole("button", { name: "Drucken" }).title).toBe("Etikett drucken");
  });

  it("names an order cancelled at eBay and one with a cancellation asked for in words", () => {
    show([
      order({ id: 1, payment_status: "cancelled" }),
      order({ id: 2, cancel_requested: true }),
      order({ id: 3 }),
    ]);
    const states = screen.getAllByTestId("order-card").map((c) => within(c).queryByTestId("order-payment")?.textContent ?? null);
    expect(states).toEqual(["Bei eBay storniert", "Stornierung angefragt", null]);
  });

  it("keeps the figures of all orders while the search narrows the list", () => {
    show(
      [
        order({ id: 1, buyer_username: "anna", total_amount: "10.00" }),
        order({ id: 2, buyer_username: "ben", total_amount: "5.00", payment_status: "cancelled" }),
      ],
      "ANNA",
    );
    expect(screen.getAllByTestId("order-card")).toHaveLength(1);
    // Like the header and the analytics, the figures leave the cancelled order out and say so.
    expect(figure("Verkäufe").textContent).toBe("1");
    expect(screen.getByRole("group", { name: "Verkäufe" }).textContent).toContain("ohne 1 stornierte Bestellung");
    expect(figure("Kunden").textContent).toBe("1");
    expect(figure("Umsatz").textContent).toBe("10,00\u00a0€");
  });

  it("puts every sequence chip into its own item's row, for a buyer of 40 items too", () => {
    show(realOrders());
    const big = screen.getAllByTestId("order-card").find((c) => c.textContent?.includes(LONG_USER))!;
    const rows = within(big).getAllByTestId("item-row");
    expect(rows).toHaveLength(40);
    rows.forEach((row, i) => {
      const chips = row.querySelectorAll(".sequence-chip");
      expect(chips).toHaveLength(1);
      expect(chips[0].textContent).toBe(`#${301 + i}`);
      expect(row.textContent).toContain(`#${String(301 + i).padStart(4, "0")}`); // the title's own number
    });
    // No chip outside an item row: the buyer's name line carries none.
    expect(big.querySelectorAll(".sequence-chip")).toHaveLength(40);
    // Long names are cut with the full text on hover, never pushed over the amount.
    const name = within(big).getByText(LONG_USER);
    expect(name.className).toContain("truncate");
    expect(name.getAttribute("title")).toBe(LONG_USER);
  });

  it("makes the list one Tab stop whose buttons the arrow keys walk", async () => {
    show([
      order({ id: 1, items: [item({ id: 1 }), item({ id: 2 })] }),
      order({ id: 2, items: [item({ id: 3, printed_at: "2025-01-15 14:08:00" })] }),
    ]);
    const user = userEvent.setup();
    const list = screen.getByRole("region", { name: /^Verkäufe/ });
    const buttons = within(list).getAllByRole("button");
    expect(buttons.map((b) => b.tabIndex)).toEqual([-1, -1, -1]);
    await user.tab();
    expect(document.activeElement).toBe(list);
    await user.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(buttons[0]);
    await user.keyboard("{ArrowDown}{ArrowDown}{ArrowDown}");
    expect(document.activeElement).toBe(buttons[2]);
    await user.keyboard("{ArrowUp}");
    expect(document.activeElement).toBe(buttons[1]);
    await user.keyboard("{Home}");
    expect(document.activeElement).toBe(buttons[0]);
    // One more Tab leaves the list instead of walking 324 buttons.
    await user.tab();
    expect(list.contains(document.activeElement)).toBe(false);
  });

  it("names each card's session while all sessions are listed", () => {
    const sessions = [session(1, "Verkäufe 16.12.2026"), session(2, "Verkäufe 17.12.2026")];
    const orders = [order({ id: 1, session_id: 2 }), order({ id: 2, session_id: 1 })];
    const view = render(<LiveView {...world.shell.props} orders={orders} sessions={sessions} selection="all" />);
    expect(screen.getAllByTestId("order-session").map((s) => s.textContent)).toEqual([
      "Verkäufe 17.12.2026",
      "Verkäufe 16.12.2026",
    ]);
    view.rerender(<LiveView {...world.shell.props} orders={orders} sessions={sessions} selection={2} />);
    expect(screen.queryByTestId("order-session")).toBeNull();
  });

  it("says so when the search leaves no order", () => {
    show([order({ id: 1 })], "zzz");
    expect(screen.getByRole("heading", { name: "Keine Treffer" })).toBeTruthy();
    expect(screen.getByText("Suchbegriff anpassen.")).toBeTruthy();
  });

  it("shows the print queue's counts in the banner and prints all through the runner", async () => {
    show([order({ id: 1 })], "", { ...emptyQueue, failed: 2, unprinted_items: 1 });
    expect(screen.getByTestId("unprinted-banner").textContent).toBe(
      "1 Position ohne Etikett · 2 Druckaufträge fehlgeschlagen",
    );
    expect(figure("Druckfehler").className).toContain("text-warn-500");
    world.bridge.answer("print_all_unprinted", 1);
    await userEvent.click(screen.getByRole("button", { name: "Alle nicht gedruckten jetzt drucken" }));
    expect(world.bridge.count("print_all_unprinted")).toBe(1);
    expect(world.shell.log).toEqual(["reload"]);
  });

  it("hides the banner and keeps the failure figure plain while nothing is missing", () => {
    show([order({ id: 1 })], "", { ...emptyQueue, done: 3 });
    expect(screen.queryByTestId("unprinted-banner")).toBeNull();
    expect(figure("Druckfehler").className).toContain("text-fog-100");
  });

  it("reprints one item label and shows a failure in the banner", async () => {
    show([order({ id: 1, items: [item({ id: 42, printed_at: "2025-01-15 14:08:00", print_status: "done" })] })]);
    world.bridge.rejectOnce("reprint_item_label", "Etikettendrucker nicht erreichbar");
    await userEvent.click(screen.getByRole("button", { name: "Nachdrucken" }));
    expect(world.bridge.callsOf("reprint_item_label")).toEqual([{ itemId: 42 }]);
    expect(world.shell.log).toEqual(["error: Etikettendrucker nicht erreichbar", "reload"]);

    world.bridge.answer("reprint_item_label", 7);
    await userEvent.click(screen.getByRole("button", { name: "Nachdrucken" }));
    expect(world.shell.log.slice(2)).toEqual(["reload"]);
  });

  it("keeps cards mounted across a reload and lets only new cards rise in", () => {
    const first = [order({ id: 1 }), order({ id: 2 })];
    const view = show(first);
    const [card1, card2] = screen.getAllByTestId("order-card");
    expect(card2.style.animationDelay).toBe("35ms");

    // A reload brings fresh objects and a new sale on top.
    view.rerender(<LiveView {...world.shell.props} orders={[order({ id: 3 }), ...first.map((o) => ({ ...o }))]} />);
    const cards = screen.getAllByTestId("order-card");
    expect(cards[1]).toBe(card1);
    expect(cards[2]).toBe(card2);
    expect(card1.style.animationDelay).toBe("0ms");
    expect(cards[0].style.animationDelay).toBe("0ms");
  });

  it("lets the 13th and later cards rise in with the full 400 ms delay", () => {
    show(Array.from({ length: 15 }, (_, i) => order({ id: i + 1 })));
    const delays = screen.getAllByTestId("order-card").map((card) => card.style.animationDelay);
    expect(delays.slice(11)).toEqual(["385ms", "400ms", "400ms", "400ms"]);
  });
});
