import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from "react";

// A scrolling list that keeps only the rows near its viewport in the page. A season holds
// tens of thousands of sales: with every card in the page the web process grew past
// 2.5 GB and the first paint never finished. The list still reads as one whole list (the
// scroll height is that of all rows); rows are measured as they show and unmeasured ones
// are estimated from those measured.

/** When a row first appeared in the list, and at which position. */
export interface Appearance {
  position: number;
  ageMs: number;
}

interface Port {
  top: number;
  height: number;
}

// Rows kept beyond each edge of the viewport, so a short scroll shows no empty band.
export const OVERSCAN_PX = 1200;

export interface WindowedListProps<T> {
  items: readonly T[];
  keyOf: (item: T) => string | number;
  /** Height of a row not measured yet, in px, until the first rows are measured. */
  estimate: number;
  /** Space between rows, in px. */
  gap: number;
  /** Classes of the scrolling element. */
  className?: string;
  /** Shown above the rows (an empty state, say). */
  before?: ReactNode;
  /**
   * With a name, the list is one stop of the Tab key: the buttons inside it take no Tab
   * stop of their own (the rows give them tabIndex -1) and the arrow keys walk them.
   */
  tabStop?: string;
  children: (item: T, appearance: Appearance) => ReactNode;
}

type RowKey = string | number;

interface Seen {
  at: number;
  position: number;
}

// The first index whose row ends below `y`.
function firstEndingBelow(tops: Float64Array, count: number, y: number): number {
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] > y) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

const FORGET_AFTER = 500;

type RowRef = (node: HTMLDivElement) => () => void;

// Made outside the list's render on purpose: a closure made inside it would hold that
// render's whole scope (its items among it) for as long as the row's ref lives, one old
// copy of the list for every row a reload brought.
function rowRef(
  key: RowKey,
  observer: { readonly current: ResizeObserver | null },
  rowKeys: WeakMap<Element, RowKey>,
): RowRef {
  return (node) => {
    const current = observer.current;
    rowKeys.set(node, key);
    current?.observe(node);
    return () => current?.unobserve(node);
  };
}

export function WindowedList<T>({
  items,
  keyOf,
  estimate,
  gap,
  className,
  before,
  tabStop,
  children,
}: WindowedListProps<T>) {
  const scroller = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  // Without layout there is no viewport to cut: then every row is rendered.
  const [port, setPort] = useState<Port | null>(() => ({ top: 0, height: window.innerHeight || 800 }));
  const [measured, setMeasured] = useState(0);
  const heights = useRef(new Map<RowKey, number>());
  // The height assumed for rows not measured yet: the mean of the first rows measured,
  // then fixed, so that measuring one row never moves the others.
  const assumed = useRef<number | null>(null);
  const seen = useRef(new Map<RowKey, Seen>());

  // Where each row begins, from measured heights or the average of those measured; done
  // again only for new rows or new heights, not for every render of the view around it.
  const { keys, tops } = useMemo(() => {
    const count = items.length;
    const keys = new Array<RowKey>(count);
    const tops = new Float64Array(count + 1);
    const average = assumed.current ?? estimate;
    const now = performance.now();
    for (let i = 0; i < count; ++i) {
      const key = keyOf(items[i]);
      keys[i] = key;
      if (!seen.current.has(key)) seen.current.set(key, { at: now, position: i });
      tops[i + 1] = tops[i] + (heights.current.get(key) ?? average) + gap;
    }
    // Rows that left the list are forgotten once they outnumber it: the window stays open
    // from stream to stream, and what it keeps is bounded by what it shows.
    if (seen.current.size > 2 * count + FORGET_AFTER) {
      const shown = new Set(keys);
      for (const key of seen.current.keys()) if (!shown.has(key)) seen.current.delete(key);
      for (const key of heights.current.keys()) if (!shown.has(key)) heights.current.delete(key);
    }
    return { keys, tops };
  }, [items, keyOf, estimate, gap, measured]);
  const now = performance.now();
  const count = keys.length;

  let start = 0;
  let end = count;
  if (port !== null) {
    start = firstEndingBelow(tops, count, port.top - OVERSCAN_PX);
    end = Math.min(count, Math.max(start, firstEndingBelow(tops, count, port.top + port.height + OVERSCAN_PX) + 1));
  }
  const layout = useRef({ keys, tops, start, end });
  layout.current = { keys, tops, start, end };

  const readPort = useCallback(() => {
    const el = scroller.current;
    const list = inner.current;
    if (!el || !list) return;
    if (el.clientHeight === 0 && el.getBoundingClientRect().height === 0) {
      setPort(null);
      return;
    }
    const next = { top: Math.max(0, el.scrollTop - list.offsetTop), height: el.clientHeight };
    const { tops: t, keys: k, start: s, end: e } = layout.current;
    const n = k.length;
    const from = firstEndingBelow(t, n, next.top - OVERSCAN_PX);
    const to = Math.min(n, firstEndingBelow(t, n, next.top + next.height + OVERSCAN_PX) + 1);
    // A scroll within the rows already kept renders nothing.
    setPort((old) => (old !== null && from >= s && to <= e && old.height === next.height ? old : next));
  }, []);

  useLayoutEffect(() => {
    readPort();
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => readPort());
    observer.observe(el);
    return () => observer.disconnect();
  }, [readPort]);

  // One observer for the rows: a changed height moves the rows below it, and a row above
  // the viewport moves the scroll position with it, so what is on screen stays put.
  const rowKeys = useRef(new WeakMap<Element, RowKey>()).current;
  const rowObserver = useRef<ResizeObserver | null>(null);
  if (rowObserver.current === null && typeof ResizeObserver !== "undefined") {
    rowObserver.current = new ResizeObserver((entries) => {
      const el = scroller.current;
      const list = inner.current;
      const viewTop = el && list ? el.scrollTop - list.offsetTop : 0;
      const { keys: k, tops: t } = layout.current;
      const before = assumed.current ?? estimate;
      const fresh: [RowKey, number][] = [];
      for (const entry of entries) {
        const key = rowKeys.get(entry.target);
        if (key === undefined || !entry.target.isConnected) continue;
        const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.target.getBoundingClientRect().height;
        if (heights.current.get(key) !== height) fresh.push([key, height]);
      }
      if (fresh.length === 0) return;
      if (assumed.current === null) assumed.current = fresh.reduce((sum, [, h]) => sum + h, 0) / fresh.length;
      let shift = 0;
      // Rows above the viewport change the place of what is on screen: the scroll follows.
      const firstShown = firstEndingBelow(t, k.length, viewTop);
      if (assumed.current !== before) {
        for (let i = 0; i < firstShown; ++i) if (!heights.current.has(k[i])) shift += assumed.current - before;
      }
      for (const [key, height] of fresh) {
        const i = k.indexOf(key);
        if (i >= 0 && i < firstShown) shift += height - (heights.current.get(key) ?? assumed.current);
        heights.current.set(key, height);
      }
      if (shift !== 0 && el) el.scrollTop += shift;
      setMeasured((n) => n + 1);
    });
  }
  useLayoutEffect(() => () => rowObserver.current?.disconnect(), []);
  // One lasting ref per row, so a render neither drops nor renews an observation.
  const refs = useRef(new Map<RowKey, RowRef>()).current;
  const observe = (key: RowKey) => {
    let ref = refs.get(key);
    if (!ref) {
      ref = rowRef(key, rowObserver, rowKeys);
      refs.set(key, ref);
    }
    return ref;
  };
  // Refs of rows that left the list are forgotten as their heights are.
  if (refs.size > 2 * count + FORGET_AFTER) {
    const shown = new Set(keys);
    for (const key of refs.keys()) if (!shown.has(key)) refs.delete(key);
  }

  const rows: ReactNode[] = [];
  for (let i = start; i < end; ++i) {
    const key = keys[i];
    const appeared = seen.current.get(key)!;
    rows.push(
      <div key={key} ref={observe(key)}>
        {children(items[i], { position: appeared.position, ageMs: now - appeared.at })}
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      className={className}
      onScroll={readPort}
      {...(tabStop ? { tabIndex: 0, role: "region", "aria-label": tabStop, onKeyDown: walkButtons } : {})}
    >
      {before}
      <div
        ref={inner}
        className="flex shrink-0 flex-col"
        style={{ gap: `${gap}px`, paddingTop: `${tops[start]}px`, paddingBottom: `${end < count ? tops[count] - tops[end] : 0}px` }}
      >
        {rows}
      </div>
    </div>
  );
}

export const RISE_MS = 350;
// Rows mounted this soon after they appeared (the pass that measures the viewport) rise as planned.
const MOUNT_SLACK_MS = 100;

/**
 * A row's rise-in, fixed at its mount: `delayMs` after it appeared in the list. A row that
 * scrolls into view after its rise would have ended shows still, as it would have in a
 * list that held every row; a reload keeps the row mounted and never re-animates it.
 */
export function useRiseIn(appearance: Appearance | undefined, delayMs: number): { className: string; style: CSSProperties } {
  const [rise] = useState(() => {
    const age = appearance && appearance.ageMs >= MOUNT_SLACK_MS ? appearance.ageMs : 0;
    const remaining = delayMs - age;
    return remaining + RISE_MS <= 0
      ? { className: "", style: {} }
      : { className: "rise-in", style: { animationDelay: `${remaining}ms` } };
  });
  return rise;
}

// Arrow keys (and Home, End) move the focus from button to button inside the list.
export function walkButtons(event: KeyboardEvent<HTMLElement>) {
  const step = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1, Home: -Infinity, End: Infinity }[event.key];
  if (step === undefined) return;
  const buttons = [...event.currentTarget.querySelectorAll<HTMLButtonElement>("button:not(:disabled)")];
  if (buttons.length === 0) return;
  event.preventDefault();
  const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
  const next =
    step === -Infinity ? 0 : step === Infinity ? buttons.length - 1 : at < 0 ? 0 : Math.min(Math.max(at + step, 0), buttons.length - 1);
  buttons[next].focus();
  buttons[next].scrollIntoView?.({ block: "nearest" });
}
