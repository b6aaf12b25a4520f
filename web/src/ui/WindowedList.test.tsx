import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CustomerView } from "../customer/CustomerView";
import { LiveView } from "../live/LiveView";
import { PackingView } from "../packing/PackingView";
import { fakeShell } from "../test/actionRunner";
import { collectGarbage } from "../test/gc";
import { installFakeBridge, removeShell } from "../test/fakeBridge";
import { group, item, order } from "../test/records";
import { stubViewport } from "../test/viewport";
import { OVERSCAN_PX, WindowedList } from "./WindowedList";

afterEach(() => {
  cleanup();
  removeShell();
  vi.unstubAllGlobals();
});

const ROW = 50;
const GAP = 10;
const VIEWPORT = 600;

function list(count: number) {
  const items = Array.from({ length: count }, (_, i) => i);
  return (
    <WindowedList items={items} keyOf={(i) => i} estimate={ROW} gap={GAP}>
      {(i) => <p data-testid="row">{`Zeile ${i}`}</p>}
    </WindowedList>
  );
}
const rows = () => screen.queryAllByTestId("row").map((r) => r.textContent);
const band = () => screen.getAllByTestId("row")[0].parentElement!.parentElement!;
const scroller = () => band().parentElement!;

describe("windowed list", () => {
  it("renders every row where nothing is laid out", () => {
    render(list(300));
    expect(rows()).toHaveLength(300);
  });

  it("keeps only the rows near the viewport in the page, at the whole list's height", () => {
    stubViewport(VIEWPORT);
    render(list(20_000));
    const shown = rows();
    const screenful = (VIEWPORT + OVERSCAN_PX) / (ROW + GAP);
    expect(shown.length).toBeGreaterThanOrEqual(screenful);
    expect(shown.length).toBeLessThanOrEqual(screenful + 1);
    expect(shown[0]).toBe("Zeile 0");
    expect(band().style.paddingTop).toBe("0px");
    expect(band().style.paddingBottom).toBe(`${(20_000 - shown.length) * (ROW + GAP)}px`);
  });

  it("shows the rows of the place scrolled to and lets the first ones go", () => {
    stubViewport(VIEWPORT);
    render(list(20_000));
    const el = scroller();
    el.scrollTop = 10_000 * (ROW + GAP);
    fireEvent.scroll(el);
    const shown = rows();
    expect(shown).toContain("Zeile 10000");
    expect(shown).not.toContain("Zeile 0");
    expect(shown.length).toBeLessThan(2 * Math.ceil((VIEWPORT + OVERSCAN_PX) / (ROW + GAP)) + 2);
    const first = Number(shown[0]!.split(" ")[1]);
    expect(band().style.paddingTop).toBe(`${first * (ROW + GAP)}px`);
  });

  // A stream reloads the whole list at every sale: each reload's list is a new copy.
  it("keeps no earlier reload's copy of the list while its rows stay shown", async () => {
    stubViewport(VIEWPORT);
    const copies: WeakRef<object>[] = [];
    const reload = (count: number) => {
      const items = Array.from({ length: count }, (_, i) => ({ id: count - i }));
      copies.push(new WeakRef(items));
      return (
        <WindowedList items={items} keyOf={(o) => o.id} estimate={ROW} gap={GAP}>
          {(o) => <p data-testid="row">{`Verkauf ${o.id}`}</p>}
        </WindowedList>
      );
    };
    const view = render(reload(1));
    for (let n = 2; n <= 30; ++n) act(() => view.rerender(reload(n)));
    expect(rows()[0]).toBe("Verkauf 30");
    await collectGarbage();
    // The copy shown, React's one before it and the first (the list's lasting handlers came with it).
    expect(copies.filter((c) => c.deref() !== undefined).length).toBeLessThanOrEqual(3);
  });

  it("moves the scroll position with a row above the viewport that grows, so the screen stays put", () => {
    const viewport = stubViewport(VIEWPORT);
    render(list(20_000));
    // The first rows measured as estimated; then the rows of the middle.
    for (const row of screen.getAllByTestId("row")) viewport.resize(row.parentElement!, ROW);
    const el = scroller();
    el.scrollTop = 10_000 * (ROW + GAP);
    fireEvent.scroll(el);
    const above = screen.getAllByTestId("row")[0].parentElement!;
    viewport.resize(above, ROW + 30);
    expect(el.scrollTop).toBe(10_000 * (ROW + GAP) + 30);
    // A row in view that grows pushes the ones below it and leaves the position alone.
    const inView = screen.getByText("Zeile 10000").parentElement!;
    viewport.resize(inView, ROW + 30);
    expect(el.scrollTop).toBe(10_000 * (ROW + GAP) + 30);
  });
});

// A season in the views: 20,000 sales, 2,000 buyers. With every card in the page the
// window's web process outgrew 2.5 GB and never painted.
describe("a season of sales in the views", () => {
  const sales = Array.from({ length: 20_000 }, (_, i) =>
    order({ id: 20_000 - i, buyer_id: ((20_000 - i) % 2000) + 1, items: [item({ id: 20_000 - i })] }),
  );
  const buyers = Array.from({ length: 2000 }, (_, b) =>
    group({ buyer_id: b + 1, items: Array.from({ length: 10 }, (_, k) => item({ id: b * 10 + k + 1 })) }),
  );

  it.each([
    ["Live-Verlauf", "order-card", () => <LiveView {...fakeShell().props} orders={sales} />],
    ["Nach Kunde", "customer-card", () => <CustomerView {...fakeShell().props} customerGroups={buyers} />],
    ["Packmodus", null, () => <PackingView {...fakeShell().props} customerGroups={buyers} />],
  ] as const)("%s keeps the page small", (_, card, view) => {
    installFakeBridge();
    stubViewport(800);
    render(view());
    expect(document.getElementsByTagName("*").length).toBeLessThan(1500);
    if (card) expect(screen.getAllByTestId(card).length).toBeGreaterThan(5);
    else expect(within(screen.getByRole("complementary", { name: "Kunden" })).getAllByRole("button").length).toBeGreaterThan(5);
  });

  it("still finds any sale of the season and counts them all", () => {
    installFakeBridge();
    stubViewport(800);
    render(<LiveView {...fakeShell().props} orders={sales} search="#7" />);
    expect(screen.getAllByTestId("order-card")).toHaveLength(1);
    render(<LiveView {...fakeShell().props} orders={sales} />);
    const tile = screen.getAllByRole("group", { name: "Verkäufe" }).at(-1)!;
    expect(within(tile).getByTestId("figure-value").textContent).toBe("20000");
  });

  it("lets a card scrolled into view long after it came stand still, and a new sale rise in", () => {
    installFakeBridge();
    stubViewport(800);
    let now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    const view = render(<LiveView {...fakeShell().props} orders={sales} />);
    const first = screen.getAllByTestId("order-card")[0];
    expect(first.className).toContain("rise-in");
    now += 5000;
    const el = first.parentElement!.parentElement!.parentElement!;
    el.scrollTop = 500_000;
    fireEvent.scroll(el);
    const later = screen.getAllByTestId("order-card").at(-1)!;
    expect(later.className).not.toContain("rise-in");
    act(() => view.rerender(<LiveView {...fakeShell().props} orders={[order({ id: 30_000 }), ...sales]} />));
    el.scrollTop = 0;
    fireEvent.scroll(el);
    const fresh = screen.getAllByTestId("order-card")[0];
    expect(fresh.textContent).toContain("kaeufer30000");
    expect(fresh.className).toContain("rise-in");
    expect(fresh.style.animationDelay).toBe("0ms");
  });
});
