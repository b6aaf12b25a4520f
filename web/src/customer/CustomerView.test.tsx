import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { CustomerGroupView } from "../api";
import { viewWorld } from "../test/actionRunner";
import { group, item, order, session } from "../test/records";
import { LONG_NAME, LONG_USER, realGroups } from "../test/realDay";
import { CustomerView } from "./CustomerView";
import { countsLine, itemSessions, numbersBySession, shownGroups } from "./customerModel";

const world = viewWorld();

function show(groups: CustomerGroupView[], search = "", sessionId: number | null = 3) {
  return render(<CustomerView {...world.shell.props} customerGroups={groups} search={search} sessionFilter={sessionId} />);
}

const cardOf = (username: string) =>
  screen.getAllByTestId("customer-card").find((card) => card.querySelector(".font-mono")?.textContent === username)!;

const names = () => screen.getAllByTestId("customer-card").map((card) => card.querySelector(".font-mono")?.textContent);

const groups = [
  group({ buyer_id: 1, username: "zoe", order_count: 2, item_count: 4, total: "99.50", country_code: "AT", city: "Wien", sequence_numbers: [12, 13] }),
  group({ buyer_id: 2, username: "Ärger", order_count: 1, item_count: 3, total: "100.00", country_code: "DE", city: "Köln", sequence_numbers: [120] }),
  group({ buyer_id: 3, username: "adam", order_count: 1, item_count: 4, total: "5.00", sequence_numbers: [1], items: [item({ id: 9, title: "Goldene Uhr" })] }),
];

describe("customer list", () => {
  it.each([
    ["all", "items", "", ["zoe", "adam", "Ärger"]], // ties keep the core's order
    ["all", "total", "", ["Ärger", "zoe", "adam"]], // 100.00 before 99.50
    ["all", "name", "", ["adam", "Ärger", "zoe"]], // German collation: Ä with A
    ["multi", "items", "", ["zoe"]],
    ["intl", "items", "", ["zoe"]], // no code, and DE, are not international
    ["all", "items", "#12", ["zoe"]], // sequence number 12 exactly, not 120
    ["all", "items", "120", ["Ärger"]],
    ["all", "items", "UHR", ["adam"]],
    ["all", "items", "ärg", ["Ärger"]],
  ] as const)("filter %s, sort %s, search %j: %j", (filter, sort, search, expected) => {
    expect(shownGroups(groups, filter, sort, search).map((g) => g.username)).toEqual(expected);
  });

  it.each([
    [1, 3, "1 Bestellung · 3 Artikel"],
    [2, 4, "2 Bestellungen · 4 Artikel"],
  ])("%i orders and %i items read %j", (orders, items, text) => {
    expect(countsLine({ order_count: orders, item_count: items })).toBe(text);
  });
});

describe("customer view", () => {
  it("shows empty state without groups", () => {
    show([]);
    expect(screen.getByRole("heading", { name: "Keine Kunden" })).toBeTruthy();
  });

  it("counts the chips over all groups whatever the search, and filters and sorts on click", async () => {
    show(groups, "zoe");
    for (const chip of ["Alle 3", "Mehrfach 1", "Intl. 1"]) expect(screen.getByRole("button", { name: chip })).toBeTruthy();
    expect(names()).toEqual(["zoe"]);
    cleanup();

    show(groups);
    await userEvent.click(screen.getByRole("button", { name: "Name" }));
    expect(names()).toEqual(["adam", "Ärger", "zoe"]);
    expect(screen.getByRole("button", { name: "Name" }).getAttribute("aria-pressed")).toBe("true");
    await userEvent.click(screen.getByRole("button", { name: "Intl. 1" }));
    expect(names()).toEqual(["zoe"]);
  });

  it("names the buyer's orders cancelled at eBay and those with a cancellation asked for", () => {
    show([
      group({ buyer_id: 1, username: "wera", cancelled_orders: ["12-001"], cancel_requested_orders: ["12-002"] }),
      group({ buyer_id: 2, username: "otto" }),
    ]);
    expect(within(cardOf("wera")).getByTestId("customer-cancellation").textContent).toBe(
      "⚠ Bestellung 12-001 bei eBay storniert (nicht in der Summe) · Stornierung angefragt: 12-002",
    );
    expect(within(cardOf("otto")).queryByTestId("customer-cancellation")).toBeNull();
  });

  it("shows the place: international code in warning colour, DE muted, nothing without city", () => {
    show(groups);
    const places = screen.getAllByTestId("place");
    expect(places.map((p) => p.textContent)).toEqual(["Wien\u00a0·\u00a0AT", "Köln\u00a0·\u00a0DE"]);
    expect(places[0].querySelector("span")!.className).toContain("text-warn-500");
    expect(places[1].querySelector("span")!.className).toContain("text-fog-500");
  });

  it("opens a card by click or Enter, keeps it open across a reload, and shows its items", async () => {
    const view = show(groups);
    const header = within(cardOf("adam")).getByRole("button", { expanded: false });
    await userEvent.click(header);
    expect(header.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByText("Goldene Uhr")).toBeTruthy();
    expect(screen.getByText("kein Etikett")).toBeTruthy();

    view.rerender(<CustomerView {...world.shell.props} customerGroups={groups.map((g) => ({ ...g }))} sessionFilter={3} />);
    expect(screen.getByText("Goldene Uhr")).toBeTruthy();

    header.focus();
    await userEvent.keyboard("{Enter}");
    expect(screen.queryByText("Goldene Uhr")).toBeNull();
  });

  it("has a toggle button of its own beside the three document buttons, none inside another", async () => {
    show(groups);
    const card = cardOf("adam");
    const buttons = within(card).getAllByRole("button");
    expect(buttons.map((b) => (b.textContent?.startsWith("adam") ? "adam …" : b.textContent))).toEqual([
      "adam …",
      "Packliste",
      "Rechnung",
      "Lieferschein",
    ]);
    const toggle = within(card).getByRole("button", { expanded: false });
    expect(toggle).toBe(buttons[0]);
    for (const button of buttons) expect(button.parentElement?.closest("button, [role=button]")).toBeNull();
    // A click on the head outside the buttons opens the card too, and the toggle names the list it opens.
    await userEvent.click(within(card).getByText("▸"));
    expect(toggle.getAttribute("aria-expanded")).toBe("true");
    expect(document.getElementById(toggle.getAttribute("aria-controls") ?? "")?.textContent).toContain("Goldene Uhr");
  });

  it("creates a buyer's packing list, opens it and reports pages and customers, without toggling the card", async () => {
    world.bridge.answer("create_packing_list", { path: "/daten/packlisten/p.pdf", pages: 1, customers: 1 });
    world.bridge.answer("open_pdf", null);
    show(groups);
    const card = cardOf("zoe");
    await userEvent.click(within(card).getByRole("button", { name: "Packliste" }));
    expect(world.bridge.callsOf("create_packing_list")).toEqual([{ sessionId: 3, buyerId: 1 }]);
    expect(world.bridge.callsOf("open_pdf")).toEqual([{ path: "/daten/packlisten/p.pdf" }]);
    expect(world.shell.log).toEqual(["notice: Packliste erstellt: 1 Kunde, 1 Seite — im PDF-Viewer geöffnet.", "reload"]);
    expect(within(card).getAllByRole("button", { expanded: false })).toHaveLength(1);
  });

  it("creates the packing list of all buyers over all sessions", async () => {
    world.bridge.answer("create_packing_list", { path: "/p.pdf", pages: 4, customers: 3 });
    world.bridge.answer("open_pdf", null);
    show(groups, "", null);
    await userEvent.click(screen.getByRole("button", { name: "Alle Packlisten (PDF)" }));
    expect(world.bridge.callsOf("create_packing_list")).toEqual([{ sessionId: null, buyerId: null }]);
    expect(world.shell.log[0]).toBe("notice: Packliste erstellt: 3 Kunden, 4 Seiten — im PDF-Viewer geöffnet.");
  });

  it("says whether an invoice was made now or existed, and sends no shipment", async () => {
    world.bridge.answerOnce("create_document", { number: "RE-2025-00001", path: "/r.pdf", created: true });
    world.bridge.answerOnce("create_document", { number: "RE-2025-00001", path: "/r.pdf", created: false });
    world.bridge.answer("open_pdf", null);
    show(groups, "", null);
    const button = within(cardOf("zoe")).getByRole("button", { name: "Rechnung" });
    await userEvent.click(button);
    await userEvent.click(button);
    expect(world.bridge.callsOf("create_document")[0]).toEqual({ kind: "invoice", buyerId: 1, sessionId: null });
    expect(world.shell.log).toEqual([
      "notice: Rechnung RE-2025-00001 erstellt und geöffnet.",
      "reload",
      "notice: Rechnung RE-2025-00001 geöffnet (bereits vorhanden).",
      "reload",
    ]);
  });

  it("shows an opening failure in the banner and no notice", async () => {
    world.bridge.answer("create_document", { number: "LS-2025-00002", path: "/l.pdf", created: true });
    world.bridge.reject("open_pdf", "Kein Programm zum Öffnen von PDF-Dateien gefunden.");
    show(groups);
    await userEvent.click(within(cardOf("Ärger")).getByRole("button", { name: "Lieferschein" }));
    expect(world.bridge.callsOf("create_document")[0]).toEqual({ kind: "delivery_note", buyerId: 2, sessionId: 3 });
    expect(world.shell.log).toEqual(["error: Kein Programm zum Öffnen von PDF-Dateien gefunden.", "reload"]);
  });

  it("exports the session as CSV and reports rows and path", async () => {
    world.bridge.answer("export_session_csv", { path: "/home/v/Downloads/parvello.csv", rows: 12 });
    show(groups);
    await userEvent.click(screen.getByRole("button", { name: "CSV-Export" }));
    expect(world.bridge.callsOf("export_session_csv")).toEqual([{ sessionId: 3 }]);
    expect(world.shell.log[0]).toBe("notice: CSV-Export mit 12 Zeilen gespeichert: /home/v/Downloads/parvello.csv");
  });
});

describe("customer cards with a real day's data", () => {
  it("cuts long names with the full text on hover and keeps counts, total and place each on one line", async () => {
    show(realGroups());
    const card = screen.getAllByTestId("customer-card").find((c) => c.textContent?.includes("40 Artikel"))!;
    const name = within(card).getByTestId("customer-name");
    expect(name.textContent).toBe(LONG_USER);
    expect(name.title).toBe(LONG_USER);
    expect(name.className).toContain("truncate");
    expect(within(card).getByTitle(LONG_NAME).className).toContain("truncate");
    // The counts never shrink under the name; the place never breaks before "· DE".
    expect(within(card).getByText("12 Bestellungen · 40 Artikel").className).toMatch(/shrink-0.*whitespace-nowrap/);
    const place = within(card).getByTestId("place");
    expect(place.className).toContain("whitespace-nowrap");
    expect(place.textContent).toBe("Garmisch-Partenkirchen\u00a0·\u00a0DE");
    await userEvent.click(within(card).getByRole("button", { expanded: false }));
    const rows = within(card).getAllByRole("listitem");
    expect(rows).toHaveLength(40);
    for (const row of rows) expect(row.querySelectorAll(".sequence-chip")).toHaveLength(1);
  });
});

describe("customer cards over all sessions", () => {
  // One buyer with #001 in each of two sessions, and #003 in the older one.
  const sessions = [session(2, "Verkäufe 15.12.2026"), session(1, "Verkäufe 14.12.2026")];
  const orders = [
    order({ id: 1, session_id: 1, buyer_id: 7, items: [item({ id: 11, sequence_no: 1 }), item({ id: 12, sequence_no: 3 })] }),
    order({ id: 2, session_id: 2, buyer_id: 7, items: [item({ id: 21, sequence_no: 1, title: "Zweite Session" })] }),
  ];
  const buyer = group({
    buyer_id: 7,
    username: "doppelt",
    order_count: 2,
    sequence_numbers: [1, 1, 3],
    items: [item({ id: 11, sequence_no: 1 }), item({ id: 21, sequence_no: 1, title: "Zweite Session" }), item({ id: 12, sequence_no: 3 })],
  });
  const showBuyer = (sessionFilter: number | null) =>
    render(<CustomerView {...world.shell.props} customerGroups={[buyer]} orders={orders} sessions={sessions} sessionFilter={sessionFilter} />);
  const chipLines = () =>
    screen.getAllByTestId("customer-session-chips").map((line) => [...line.children].map((child) => child.textContent));

  it("puts each sequence number after its session's title, on the chips and on the item rows", async () => {
    showBuyer(null);
    expect(chipLines()).toEqual([
      ["Verkäufe 15.12.2026", "#001"],
      ["Verkäufe 14.12.2026", "#001", "#003"],
    ]);
    // A long title is cut on one line with the full text on hover, never pushed under the chips.
    const title = screen.getAllByTestId("customer-session")[0];
    expect(title.title).toBe("Verkäufe 15.12.2026");
    expect(title.className).toMatch(/max-w-\[16rem\].*shrink-0.*truncate/);

    await userEvent.click(within(cardOf("doppelt")).getByRole("button", { expanded: false }));
    const rows = within(cardOf("doppelt")).getAllByRole("listitem");
    expect(rows.map((row) => [row.querySelector(".sequence-chip")!.textContent, within(row).getByTestId("item-session").textContent])).toEqual([
      ["#001", "Verkäufe 14.12.2026"],
      ["#001", "Verkäufe 15.12.2026"],
      ["#003", "Verkäufe 14.12.2026"],
    ]);
    expect(within(rows[1]).getByText("Zweite Session")).toBeTruthy();
  });

  it("names no session while one session is chosen", async () => {
    showBuyer(1);
    expect(screen.queryByTestId("customer-session-chips")).toBeNull();
    const card = cardOf("doppelt");
    expect([...card.querySelectorAll(".sequence-chip")].map((chip) => chip.textContent)).toEqual(["#001", "#001", "#003"]);
    await userEvent.click(within(card).getByRole("button", { expanded: false }));
    expect(within(card).getAllByRole("listitem")).toHaveLength(3);
    expect(screen.queryByText(/Verkäufe 1[45]\.12\.2026/)).toBeNull();
  });

  it("lists numbers of an item without a known session last and untitled, and skips items without a number", () => {
    const lookup = itemSessions(orders, sessions);
    const items = [item({ id: 12, sequence_no: 3 }), item({ id: 99, sequence_no: 2 }), item({ id: 11, sequence_no: 1 }), item({ id: 21, sequence_no: null })];
    expect(numbersBySession(items, lookup)).toEqual([
      { sessionId: 1, title: "Verkäufe 14.12.2026", numbers: [1, 3] },
      { sessionId: null, title: null, numbers: [2] },
    ]);
  });
});
