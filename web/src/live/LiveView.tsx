import type { OrderItemView, OrderView } from "../api";
import { api } from "../api";
import { formatMoney, formatTime, orderStateText } from "../format";
import type { ViewProps } from "../shell/slots";
import { Button, EmptyState, SequenceChip, WindowedList, useRiseIn, type Appearance } from "../ui";
import { FigureTile } from "../ui/FigureTile";
import {
  ORDER_STATUS,
  filterOrders,
  leftOutLine,
  liveFigures,
  printState,
  riseDelay,
  unprintedBanner,
  type PrintTone,
} from "./liveModel";

const SMALL = "px-2 py-0.5 text-xs";

export type LiveViewProps = Pick<ViewProps, "orders" | "search" | "queue" | "runAction"> &
  Partial<Pick<ViewProps, "sessions" | "selection" | "saleNews">>;

// The view's one live region: it is there from the start, so a screen reader reads every
// change of its text, a new sale as it arrives.
function SaleNews({ text }: { text: string }) {
  return (
    <div role="status" aria-live="polite" aria-atomic="true" data-testid="sale-news" className="sr-only">
      {text}
    </div>
  );
}

const TONE_CLASS: Record<PrintTone, string> = {
  ok: "text-ok-500",
  accent: "text-amber-400",
  warn: "text-warn-500",
  muted: "text-fog-500",
};

const BADGE_CLASS = {
  accent: "border-amber-500/30 bg-amber-950 text-amber-400",
  neutral: "border-ink-line bg-ink-800 text-fog-100",
  ok: "border-ok-500/30 bg-ok-950 text-ok-500",
};


// One item with its own chip: the number a label carries stands beside that item's title.
function ItemRow({ item, onReprint }: { item: OrderItemView; onReprint: (itemId: number) => void }) {
  const state = printState(item);
  return (
    <li data-testid="item-row" className="flex min-w-0 items-center gap-3 text-sm">
      <SequenceChip no={item.sequence_no} size="lg" />
      <span title={item.title} className="min-w-0 flex-1 truncate text-fog-100">
        {item.title}
      </span>
      {item.sold_format === "AUCTION" && (
        <span className="font-mono text-[10px] tracking-wider text-fog-500 uppercase">Auktion</span>
      )}
      <span className={`shrink-0 text-xs ${TONE_CLASS[state.tone]}`}>{state.text}</span>
      {state.button && (
        <Button className={SMALL} tabIndex={-1} title={state.button.title} onClick={() => onReprint(item.id)}>
          {state.button.label}
        </Button>
      )}
    </li>
  );
}

// One card per order; keyed by id so a reload keeps it mounted and only new cards rise in.
function OrderCard({
  order,
  appearance,
  sessionTitle,
  onReprint,
}: {
  order: OrderView;
  appearance: Appearance;
  // Shown while all sessions are listed, where one number stands in several sessions.
  sessionTitle: string | null;
  onReprint: (itemId: number) => void;
}) {
  // The delay belongs to the card's first appearance; later moves in the list keep it.
  const rise = useRiseIn(appearance, riseDelay(appearance.position));
  const status = ORDER_STATUS[order.status];
  const orderState = orderStateText(order);
  return (
    <article
      data-testid="order-card"
      className={`${rise.className} flex gap-4 rounded-lg border border-ink-line bg-ink-900 p-4`}
      style={rise.style}
    >
      <div className="flex min-w-0 flex-1 flex-col gap-1.5">
        <div className="flex min-w-0 items-baseline gap-2">
          <span title={order.buyer_username} className="min-w-0 shrink truncate font-mono text-amber-400">
            {order.buyer_username}
          </span>
          {order.buyer_name && (
            <span title={order.buyer_name} className="min-w-0 shrink-[2] truncate text-xs text-fog-500">
              {order.buyer_name}
            </span>
          )}
          {sessionTitle && (
            <span data-testid="order-session" className="ml-auto shrink-0 font-mono text-xs whitespace-nowrap text-fog-300">
              {sessionTitle}
            </span>
          )}
        </div>
        <ul className="flex flex-col gap-1.5">
          {order.items.map((item) => (
            <ItemRow key={item.id} item={item} onReprint={onReprint} />
          ))}
        </ul>
      </div>
      <div className="flex shrink-0 flex-col items-end gap-1">
        <span className="font-display text-xl font-semibold text-fog-100">
          {formatMoney(order.total_amount, order.currency)}
        </span>
        <span
          data-testid="order-status"
          className={`rounded-md border px-2 py-0.5 text-xs ${status ? BADGE_CLASS[status.tone] : "border-transparent"}`}
        >
          {status?.text ?? ""}
        </span>
        {orderState && (
          <span data-testid="order-payment" className="rounded-md border border-warn-500/30 px-2 py-0.5 text-xs text-warn-500">
            {orderState}
          </span>
        )}
        <span className="font-mono text-xs text-fog-500">{formatTime(order.created_at_remote)}</span>
      </div>
    </article>
  );
}

const orderKey = (order: OrderView) => order.id;

// The shell's action runner reloads after each action; none of these yields a notice.
export function LiveView({ orders, search, queue, runAction, sessions = [], selection = null, saleNews = "" }: LiveViewProps) {
  const seed = () =>
    runAction(async () => {
      await api.seedDemoData();
    });

  // The region keeps its place whether sales are listed or not, so it is never made anew.
  return (
    <>
      <SaleNews text={saleNews} />
      {orders.length === 0 ? (
        <EmptyState
          title="Noch keine Verkäufe"
          hint="Sobald ein eBay-Konto verbunden ist, erscheinen Verkäufe hier in Echtzeit. Zum Ausprobieren können Testdaten angelegt werden."
        >
          <Button variant="primary" onClick={seed}>
            Testdaten anlegen
          </Button>
        </EmptyState>
      ) : (
        <Sales orders={orders} search={search} queue={queue} runAction={runAction} sessions={sessions} selection={selection} />
      )}
    </>
  );
}

function Sales({ orders, search, queue, runAction, sessions, selection }: Required<Omit<LiveViewProps, "saleNews">>) {
  const figures = liveFigures(orders);
  const failed = queue?.failed ?? 0;
  const banner = unprintedBanner(queue);
  const shown = filterOrders(orders, search);
  const printAll = () =>
    runAction(async () => {
      await api.printAllUnprinted();
    });
  const sessionTitle = (order: OrderView) =>
    selection === "all" ? (sessions.find((s) => s.id === order.session_id)?.title ?? null) : null;
  const reprint = (itemId: number) =>
    runAction(async () => {
      await api.reprintItemLabel(itemId);
    });

  return (
    <div className="flex h-full min-h-0 flex-col gap-4">
      <div className="grid shrink-0 grid-cols-4 gap-3">
        <FigureTile label="Verkäufe" value={String(figures.sales)} line={leftOutLine(figures.cancelled)} />
        <FigureTile label="Umsatz" value={formatMoney(figures.revenue)} />
        <FigureTile label="Kunden" value={String(figures.customers)} />
        <FigureTile label="Druckfehler" value={String(failed)} valueClass={failed > 0 ? "text-warn-500" : "text-fog-100"} />
      </div>
      {banner && (
        <div className="flex shrink-0 items-center gap-3 rounded-md border border-amber-500/30 bg-amber-950 px-4 py-2 text-sm text-amber-400">
          <span data-testid="unprinted-banner" className="flex-1">
            {banner}
          </span>
          <Button variant="primary" onClick={printAll}>
            Alle nicht gedruckten jetzt drucken
          </Button>
        </div>
      )}
      <WindowedList
        items={shown}
        keyOf={orderKey}
        estimate={100}
        gap={12}
        className="flex min-h-0 flex-1 flex-col overflow-y-auto pr-1 outline-none focus-visible:ring-2 focus-visible:ring-amber-500/60"
        tabStop="Verkäufe (Pfeiltasten wählen die Drucken-Knöpfe)"
        before={shown.length === 0 && <EmptyState title="Keine Treffer" hint="Suchbegriff anpassen." />}
      >
        {(order, appearance) => (
          <OrderCard order={order} appearance={appearance} sessionTitle={sessionTitle(order)} onReprint={reprint} />
        )}
      </WindowedList>
    </div>
  );
}
