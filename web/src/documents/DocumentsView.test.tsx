import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { DocumentView } from "../api";
import { viewWorld } from "../test/actionRunner";
import { documentView } from "../test/records";
import { realDocuments } from "../test/realDay";
import { DocumentsView } from "./DocumentsView";
import { countsText, displayDate, filterDocuments, invoiceSum } from "./documentsModel";

const world = viewWorld();

const docs = [
  documentView({ id: 1, number: "RE-2025-00012", shipment_id: 12, session_id: 1 }),
  documentView({ id: 2, number: "RE-2025-00013", shipment_id: 120, session_id: 2, buyer_name: "Maria Schmidt" }),
  documentView({ id: 3, kind: "delivery_note", number: "LS-2025-00001", shipment_id: 312, session_id: 1, total: "55.00" }),
  documentView({ id: 4, kind: "credit_note", number: "GS-2025-00001", session_id: null, total: "-10.00", order_ids: [] }),
];

describe("document filters", () => {
  const numbers = (list: DocumentView[]) => list.map((d) => d.number);
  it.each([
    ["all", true, 1, "", ["RE-2025-00012", "LS-2025-00001"]], // other session and no session hidden
    ["all", false, 1, "", ["RE-2025-00012", "RE-2025-00013", "LS-2025-00001", "GS-2025-00001"]],
    ["all", true, null, "", ["RE-2025-00012", "RE-2025-00013", "LS-2025-00001", "GS-2025-00001"]],
    ["invoice", false, null, "", ["RE-2025-00012", "RE-2025-00013"]],
    ["credit_note", false, null, "", ["GS-2025-00001"]],
    ["all", false, null, "#12", ["RE-2025-00012", "RE-2025-00013"]], // shipments 12 and 120, not 312
    ["all", false, null, " 12 ", ["RE-2025-00012", "RE-2025-00013", "LS-2025-00001"]],
    ["all", false, null, "SCHMIDT", ["RE-2025-00013"]],
    ["all", false, null, "ord-3", ["LS-2025-00001"]],
  ] as const)("kind %s, only session %s (%j), search %j", (kind, only, session, search, expected) => {
    expect(numbers(filterDocuments(docs, kind, only, session, search))).toEqual(expected);
  });

  it("counts each kind with its plural and sums invoices after credit notes, delivery notes left out", () => {
    expect(countsText(docs)).toBe("2 Rechnungen · 1 Lieferschein · 1 Gutschrift");
    expect(countsText([])).toBe("0 Rechnungen · 0 Lieferscheine · 0 Gutschriften");
    expect(countsText([docs[2], docs[2]])).toBe("0 Rechnungen · 2 Lieferscheine · 0 Gutschriften");
    expect(invoiceSum([docs[0], docs[3]])).toBe("0.00");
    expect(invoiceSum(docs)).toBe("10.00");
  });

  it.each([
    ["2025-03-14", "14.03.2025"],
    ["2025-03-14T10:00:00", "14.03.2025"],
    ["14.03.2025", "14.03.2025"],
    ["", ""],
  ])("shows the date %j as %j", (text, shown) => {
    expect(displayDate(text)).toBe(shown);
  });
});

function show(sessionId: number | null = 1) {
  return render(<DocumentsView {...world.shell.props} sessionFilter={sessionId} />);
}

const row = (number: string) => screen.getAllByTestId("document-row").find((r) => r.textContent?.includes(number))!;

describe("documents view", () => {
  it("loads the newest 500 and shows counts and sum of what the filters keep", async () => {
    world.bridge.answer("list_documents", docs);
    show();
    expect(screen.getByText("Belege werden geladen …")).toBeTruthy();
    await screen.findAllByTestId("document-row");
    // The newest 500, and the session's documents searched in the core.
    expect(world.bridge.callsOf("list_documents")).toEqual([{ limit: 500 }, { limit: 500, sessionId: 1 }]);
    expect(screen.getByTestId("documents-summary").textContent).toBe(
      "1 Rechnung · 1 Lieferschein · 0 Gutschriften · Rechnungssumme (nach Gutschriften) 10,00\u00a0€",
    );
    await userEvent.click(screen.getByRole("button", { name: "nur diese Session" }));
    expect(screen.getAllByTestId("document-row")).toHaveLength(4);
  });

  it("says when the list stopped at its limit of 500", async () => {
    world.bridge.answer(
      "list_documents",
      // Of another session, so the view stays light: the note is about what was loaded.
      Array.from({ length: 500 }, (_, i) => documentView({ id: i + 1, number: `RE-2025-${i + 1}`, session_id: 2 })),
    );
    show(1);
    await screen.findByRole("heading", { name: "Keine Treffer" });
    expect(screen.getByTestId("documents-summary").textContent).toContain(
      " · nur die neuesten 500 Belege gezeigt und summiert",
    );
  });

  it("searches every document of the year in the core: an invoice older than the newest 500 is found and credited", async () => {
    const newest = [20000, 19999, 19998].map((id) => documentView({ id, number: `RE-2026-${id}`, session_id: 2 }));
    const old = documentView({ id: 2000, number: "RE-2026-02000", session_id: 7 });
    world.bridge
      .answer("list_documents", (args: Record<string, unknown>) =>
        args.search === "RE-2026-02000" ? [old] : newest,
      )
      .answer("create_credit_note", documentView({ id: 20001, kind: "credit_note", number: "GS-2026-00001" }))
      .answer("open_pdf", null);
    show(null);
    await screen.findAllByTestId("document-row");
    expect(screen.queryByText("RE-2026-02000")).toBeNull();
    await userEvent.type(screen.getByRole("textbox", { name: "Belege durchsuchen" }), "RE-2026-02000");
    await waitFor(() => expect(screen.getAllByTestId("document-row")).toHaveLength(1));
    expect(world.bridge.callsOf("list_documents").at(-1)).toEqual({ limit: 500, search: "RE-2026-02000" });
    await userEvent.click(within(row("RE-2026-02000")).getByRole("button", { name: "Gutschrift" }));
    await userEvent.click(screen.getByRole("button", { name: "Gutschrift erstellen" }));
    await waitFor(() => expect(world.bridge.callsOf("create_credit_note")).toEqual([{ invoiceId: 2000 }]));
  });

  it("offers no session pill while all sessions are shown", async () => {
    world.bridge.answer("list_documents", docs);
    show(null);
    await screen.findAllByTestId("document-row");
    expect(screen.queryByRole("button", { name: "nur diese Session" })).toBeNull();
  });

  it("replaces everything with the empty state when there are no documents", async () => {
    world.bridge.answer("list_documents", []);
    show();
    expect(await screen.findByRole("heading", { name: "Noch keine Belege" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Alle" })).toBeNull();
  });

  it("keeps the loading text after a failed load until Aktualisieren succeeds", async () => {
    world.bridge.rejectOnce("list_documents", "Datenbankfehler: gesperrt");
    world.bridge.answer("list_documents", docs);
    show();
    await waitFor(() => expect(world.shell.log).toEqual(["error: Datenbankfehler: gesperrt"]));
    expect(screen.getByText("Belege werden geladen …")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Aktualisieren" }));
    expect(await screen.findAllByTestId("document-row")).toHaveLength(2);
  });

  it("shows a cancelled invoice struck through, without Gutschrift, and a missing file with only Gutschrift", async () => {
    world.bridge.answer("list_documents", [
      documentView({ id: 1, number: "RE-1", cancelled_by: "GS-1" }),
      documentView({ id: 2, number: "RE-2", file_exists: false }),
      documentView({ id: 3, kind: "delivery_note", number: "LS-3", file_exists: false }),
    ]);
    show(null);
    await screen.findAllByTestId("document-row");
    const cancelled = row("RE-1");
    expect(within(cancelled).getByText("storniert").title).toBe("Storniert durch GS-1");
    expect(within(cancelled).getByTestId("document-amount").className).toContain("line-through");
    expect(within(cancelled).queryByRole("button", { name: "Gutschrift" })).toBeNull();
    expect(cancelled.textContent).toContain("· storniert durch GS-1");
    // Without a backup the lost invoice is not a dead end: credit it, then invoice anew.
    const missing = row("RE-2");
    expect(within(missing).getAllByRole("button").map((b) => b.textContent)).toEqual(["Gutschrift"]);
    expect(within(missing).getByText("⚠ Datei fehlt").title).toContain("Ohne Sicherung: per „Gutschrift“ stornieren");
    expect(within(row("LS-3")).queryAllByRole("button")).toHaveLength(0);
  });

  it("asks how an older invoice was taxed when its file cannot tell, and sends that with the credit note", async () => {
    const credit = documentView({ id: 9, kind: "credit_note", number: "GS-2026-00001", total: "-34.90" });
    world.bridge
      .answer("list_documents", [documentView({ id: 5, number: "RE-2026-00005", file_exists: false, tax_choice_needed: true })])
      .answer("create_credit_note", credit)
      .answer("open_pdf", null);
    show(null);
    await screen.findAllByTestId("document-row");
    await userEvent.click(within(row("RE-2026-00005")).getByRole("button", { name: "Gutschrift" }));
    const create = screen.getByRole("button", { name: "Gutschrift erstellen" });
    expect(create).toHaveProperty("disabled", true);
    await userEvent.selectOptions(screen.getByRole("combobox", { name: "Steuerbehandlung der Rechnung" }), "kleinunternehmer");
    await userEvent.click(create);
    await waitFor(() =>
      expect(world.bridge.callsOf("create_credit_note")).toEqual([{ invoiceId: 5, issuedTax: "kleinunternehmer" }]),
    );
  });

  it("marks test data kept in the register", async () => {
    world.bridge.answer("list_documents", [documentView({ id: 1, number: "RE-2026-00005", test_data: true }), docs[1]]);
    show(null);
    await screen.findAllByTestId("document-row");
    expect(within(row("RE-2026-00005")).getByTestId("test-data-badge").textContent).toBe("Testdaten");
    expect(within(row("RE-2025-00013")).queryByTestId("test-data-badge")).toBeNull();
  });

  it("marks an invoice whose order eBay cancelled afterwards and still offers the credit note", async () => {
    world.bridge.answer("list_documents", [
      documentView({ id: 1, number: "RE-1", order_ids: ["12-001"], cancelled_orders: ["12-001"] }),
      documentView({ id: 2, number: "RE-2" }),
    ]);
    show(null);
    await screen.findAllByTestId("document-row");
    expect(within(row("RE-1")).getByTestId("order-cancelled-badge").textContent).toBe("Bestellung 12-001 bei eBay storniert");
    expect(within(row("RE-1")).getByRole("button", { name: "Gutschrift" })).toBeTruthy();
    expect(within(row("RE-2")).queryByTestId("order-cancelled-badge")).toBeNull();
  });

  it("opens and prints a document", async () => {
    world.bridge.answer("list_documents", docs).answer("open_pdf", null).answer("print_pdf_a4", null);
    show(null);
    await screen.findAllByTestId("document-row");
    await userEvent.click(within(row("LS-2025-00001")).getByRole("button", { name: "Anzeigen" }));
    await userEvent.click(within(row("LS-2025-00001")).getByRole("button", { name: "Drucken" }));
    expect(world.bridge.callsOf("open_pdf")).toEqual([{ path: "/daten/belege/beleg_3.pdf" }]);
    expect(world.bridge.callsOf("print_pdf_a4")).toEqual([{ path: "/daten/belege/beleg_3.pdf" }]);
    expect(world.shell.log).toEqual(["notice: Lieferschein LS-2025-00001 an den A4-Drucker geschickt."]);
  });

  it("cancels an invoice by credit note: notice, reload, then the credit note's PDF", async () => {
    const credit = documentView({ id: 9, kind: "credit_note", number: "GS-2025-00002", total: "-10.00", path: "/gs.pdf" });
    world.bridge.answer("list_documents", docs).answer("create_credit_note", credit).answer("open_pdf", null);
    show(null);
    await screen.findAllByTestId("document-row");
    await userEvent.click(within(row("RE-2025-00012")).getByRole("button", { name: "Gutschrift" }));
    expect(screen.getByTestId("credit-bar-text").textContent).toBe(
      "Gutschrift zu RE-2025-00012 (10,00\u00a0€) — die Rechnung wird vollständig storniert.",
    );
    await userEvent.type(screen.getByRole("textbox", { name: "Grund" }), "  Ware defekt  ");
    world.bridge.answer("list_documents", [credit, ...docs]);
    await userEvent.click(screen.getByRole("button", { name: "Gutschrift erstellen" }));
    await waitFor(() => expect(world.bridge.callsOf("open_pdf")).toEqual([{ path: "/gs.pdf" }]));
    expect(world.bridge.callsOf("create_credit_note")).toEqual([{ invoiceId: 1, note: "Ware defekt" }]);
    expect(world.bridge.count("list_documents")).toBe(2);
    expect(world.shell.log).toEqual(["notice: Gutschrift GS-2025-00002 zu RE-2025-00012 erstellt — die Rechnung gilt als storniert."]);
    expect(screen.queryByTestId("credit-bar-text")).toBeNull();
  });

  it("keeps the bar and its reason when the credit note fails, and sends no empty note", async () => {
    world.bridge.answer("list_documents", docs).reject("create_credit_note", "Rechnung ist bereits storniert.");
    show(null);
    await screen.findAllByTestId("document-row");
    await userEvent.click(within(row("RE-2025-00013")).getByRole("button", { name: "Gutschrift" }));
    await userEvent.type(screen.getByRole("textbox", { name: "Grund" }), "   ");
    await userEvent.click(screen.getByRole("button", { name: "Gutschrift erstellen" }));
    expect(world.bridge.callsOf("create_credit_note")).toEqual([{ invoiceId: 2 }]);
    expect(world.shell.log).toEqual(["error: Rechnung ist bereits storniert."]);
    expect(screen.getByRole("textbox", { name: "Grund" })).toHaveProperty("value", "   ");
    await userEvent.click(screen.getByRole("button", { name: "Abbrechen" }));
    expect(screen.queryByTestId("credit-bar-text")).toBeNull();
  });

  it("disables the busy document's buttons and every Gutschrift while one runs", async () => {
    world.bridge.answer("list_documents", docs);
    const opening = world.bridge.deferOnce("open_pdf");
    show(null);
    await screen.findAllByTestId("document-row");
    await userEvent.click(within(row("RE-2025-00012")).getByRole("button", { name: "Anzeigen" }));
    expect(within(row("RE-2025-00012")).getByRole("button", { name: "Drucken" })).toHaveProperty("disabled", true);
    expect(within(row("RE-2025-00013")).getByRole("button", { name: "Drucken" })).toHaveProperty("disabled", false);
    expect(within(row("RE-2025-00013")).getByRole("button", { name: "Gutschrift" })).toHaveProperty("disabled", true);
    opening.reject("Kein Programm zum Öffnen von PDF-Dateien gefunden.");
    await waitFor(() => expect(world.shell.log).toEqual(["error: Kein Programm zum Öffnen von PDF-Dateien gefunden."]));
    expect(within(row("RE-2025-00012")).getByRole("button", { name: "Drucken" })).toHaveProperty("disabled", false);
  });
});

describe("documents table with a real day's data", () => {
  it("counts twelve orders with the list on hover and keeps each shorter list's numbers whole", async () => {
    world.bridge.answer("list_documents", realDocuments());
    render(<DocumentsView {...world.shell.props} />);
    const rows = await screen.findAllByTestId("document-row");
    const first = within(rows[0]).getByTestId("order-numbers");
    expect(first.textContent).toBe("12 Bestellungen");
    expect(first.title.split(", ")).toHaveLength(12);
    const second = within(rows[1]).getByTestId("order-numbers");
    // A line may break only between two numbers, never inside one.
    expect([...second.querySelectorAll(".whitespace-nowrap")].map((n) => n.textContent)).toEqual([
      "27-12340-56781,",
      "27-12341-56781",
    ]);
  });

  it("lays the table out in fixed columns that never scroll sideways, and wraps long names in their cell", async () => {
    world.bridge.answer("list_documents", realDocuments());
    render(<DocumentsView {...world.shell.props} />);
    const [row] = await screen.findAllByTestId("document-row");
    const table = row.closest("table")!;
    expect(table.className).toContain("table-fixed");
    expect(table.parentElement!.className).toContain("overflow-x-hidden");
    // Every column but the customer's has its width; the customer's takes the rest.
    const heads = [...table.querySelectorAll("th")];
    expect(heads.filter((th) => !/\bw-\[/.test(th.className)).map((th) => th.textContent)).toEqual(["Kunde"]);
    expect(within(row).getByText(/^vintage_/).closest(".wrap-anywhere")).not.toBeNull();
  });
});
