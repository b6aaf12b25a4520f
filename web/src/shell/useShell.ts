// The shell's state and the full reload. All page state lives here, in memory, and is
// rebuilt from the core at every start.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  api,
  checkForUpdate,
  type AnalyticsView,
  type ChannelStatus,
  type CustomerGroupView,
  type OrderView,
  type QueueStats,
  type SessionView,
  type ShipmentView,
} from "../api";
import { listen } from "../bridge";
import { saleNews as newsOf } from "../live/liveModel";
import { TonePlayer, unlockOnGesture } from "../packing/tones";
import { installScanGuard, type ScannerTiming } from "./scanGuard";
import { scanRefusal } from "./scanRefusal";
import { chooseSelection, sessionFilter, type Selection } from "./selection";
import { SETTINGS_KEY, viewOfKey, type ViewId } from "./views";

export const UPDATE_CHECK_DELAY_MS = 20_000;
export const CHANNEL_REFRESH_MS = 60_000;

interface Lists {
  orders: OrderView[];
  customerGroups: CustomerGroupView[];
  shipments: ShipmentView[];
  analytics: AnalyticsView | null;
}

// Subscribes to events for as long as the effect lives; listen() answers asynchronously.
function subscribe(handlers: Record<string, (payload: unknown) => void>): () => void {
  let ended = false;
  const stops: (() => void)[] = [];
  for (const [event, handler] of Object.entries(handlers)) {
    void listen(event, ({ payload }) => handler(payload)).then((stop) => (ended ? stop() : stops.push(stop)));
  }
  return () => {
    ended = true;
    stops.forEach((stop) => stop());
  };
}

/** Takes a scan typed outside the scan field; the packing view is the one that does. */
export type ScanTaker = (code: string) => void;

export interface ShellOptions {
  /** How a scanner's keys are told from typing; tests give their own clock. */
  scanner?: { timing?: ScannerTiming; clock?: (event: KeyboardEvent) => number };
}

export function useShell(options: ShellOptions = {}) {
  const [view, setViewState] = useState<ViewId>("live");
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsOpenings, setSettingsOpenings] = useState(0);
  const [sessions, setSessions] = useState<SessionView[]>([]);
  const [selection, setSelectionState] = useState<Selection>(null);
  const [search, setSearch] = useState("");
  const [lists, setLists] = useState<Lists>({ orders: [], customerGroups: [], shipments: [], analytics: null });
  const [channels, setChannels] = useState<ChannelStatus[]>([]);
  const [queue, setQueue] = useState<QueueStats | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [wizardShown, setWizardShown] = useState<boolean | null>(null);
  const [fullScreen, setFullScreen] = useState(false);
  // The screen reader's line on the sales the last reload brought.
  const [saleNews, setSaleNews] = useState("");
  // A scan typed where no packing view takes it, said on screen until closed or the next scan.
  const [scanRefused, setScanRefused] = useState<{ text: string; seq: number } | null>(null);

  // Reloads started by events read the selection of the moment, not of their closure.
  const selectionRef = useRef<Selection>(null);
  // The newest session of the list the selection was last chosen or kept from.
  const newestRef = useRef<number | null>(null);
  // Counts the errors shown, so an action's reload keeps one reported during the action.
  const errorsShown = useRef(0);
  // One audio output for the whole window, kept across visits to the packing view.
  const [tones] = useState(() => new TonePlayer());
  const painted = useRef(false);
  // The lists are read off the window's thread, so an earlier reload may answer after a
  // later one: only the latest reload's answers are shown.
  const latestReload = useRef(0);
  // The orders last shown and the filter they were read with: a later reload of the same
  // selection tells which sales are new.
  const shownOrders = useRef<{ filter: number | null; orders: OrderView[] } | null>(null);
  const setSelection = useCallback((next: Selection) => {
    selectionRef.current = next;
    setSelectionState(next);
  }, []);

  // A notice and an error belong to the view that made them.
  const viewRef = useRef<ViewId>("live");
  const setView = useCallback((next: ViewId) => {
    if (viewRef.current === next) return;
    viewRef.current = next;
    setViewState(next);
    setNotice(null);
    setError(null);
    setScanRefused(null);
  }, []);

  // A new error replaces the notice: the screen never shows an old success beside it.
  const showError = useCallback((value: unknown) => {
    const text = String(value);
    errorsShown.current += 1;
    setNotice(null);
    setError(text);
    void api.logFrontend("error", text);
  }, []);

  const readChannels = useCallback(() => {
    api.listChannels().then(setChannels, () => {});
  }, []);

  // keepError: after a failed action the reload must not wipe that action's error.
  const reload = useCallback(async ({ keepError = false }: { keepError?: boolean } = {}) => {
    performance.mark("parvello:reload-start");
    const reloadNo = ++latestReload.current;
    if (!keepError) setError(null);
    readChannels();
    api.printQueueStats().then(setQueue, () => {});
    try {
      const listed = await api.listSessions();
      if (reloadNo !== latestReload.current) return;
      setSessions(listed);
      const choice = chooseSelection(selectionRef.current, listed, newestRef.current);
      newestRef.current = listed[0]?.id ?? null;
      // The selection follows a new stream by itself: its first sales are news too.
      const followed = choice !== selectionRef.current;
      if (followed) setSelection(choice);
      const filter = sessionFilter(choice);
      const [orders, customerGroups, shipments, analytics] = await Promise.all([
        api.listOrders(filter),
        api.listCustomerGroups(filter),
        api.listShipments(filter),
        api.sessionAnalytics(filter),
      ]);
      if (reloadNo !== latestReload.current) return;
      performance.mark("parvello:lists-answered");
      setLists({ orders, customerGroups, shipments, analytics });
      const before = shownOrders.current;
      shownOrders.current = { filter, orders };
      if (before && (followed || before.filter === filter)) {
        const news = newsOf(before.orders, orders);
        if (news) setSaleNews(news);
      }
    } catch (failure) {
      if (reloadNo === latestReload.current) showError(failure);
    }
  }, [readChannels, setSelection, showError]);

  const openSettings = useCallback(() => {
    setSettingsOpenings((n) => n + 1);
    setSettingsOpen(true);
  }, []);
  const toggleSettings = useCallback(() => {
    setSettingsOpen((open) => {
      if (!open) setSettingsOpenings((n) => n + 1);
      return !open;
    });
  }, []);

  // The page's own timing marks (read by the UI benchmark): the frame after new lists.
  useEffect(() => {
    if (!painted.current) {
      painted.current = true;
      return;
    }
    requestAnimationFrame(() => setTimeout(() => performance.mark("parvello:lists-painted"), 0));
  }, [lists]);

  // 1. The keyboard, on the whole window and also while a field has the focus.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        setFullScreen(false);
        setSettingsOpen(false);
        setScanRefused(null);
        return;
      }
      if (!(event.ctrlKey || event.metaKey)) return;
      const digit = /^(?:Digit|Numpad)([1-7])$/.exec(event.code)?.[1] ?? (/^[1-7]$/.test(event.key) ? event.key : null);
      if (!digit) return;
      event.preventDefault();
      if (digit === SETTINGS_KEY) toggleSettings();
      else setView(viewOfKey(digit) ?? "live");
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [toggleSettings, setView]);

  // Sound may start only inside a key or pointer event: any of them, anywhere in the
  // window, makes or resumes the audio output (the click that opens the packing view too).
  useEffect(() => unlockOnGesture(tones), [tones]);

  // A scanner's burst outside the scan field goes to the packing view, when it is shown and
  // takes scans, or is refused in words and with the error tone.
  const scanTaker = useRef<ScanTaker | null>(null);
  const place = useRef({ settingsOpen, wizardShown });
  place.current = { settingsOpen, wizardShown };
  const takeScans = useCallback((taker: ScanTaker) => {
    scanTaker.current = taker;
    return () => {
      if (scanTaker.current === taker) scanTaker.current = null;
    };
  }, []);
  const scanner = options.scanner;
  useEffect(() => {
    const onScan = (code: string) => {
      const { settingsOpen: settings, wizardShown: wizard } = place.current;
      const modal = document.querySelector('[aria-modal="true"]') !== null;
      const refusal = scanRefusal(code, {
        view: viewRef.current,
        wizard: wizard === true,
        dialog: settings ? "settings" : modal ? "other" : null,
        taker: scanTaker.current !== null,
      });
      if (refusal === null) {
        setScanRefused(null);
        scanTaker.current?.(code);
        return;
      }
      setScanRefused((old) => ({ text: refusal, seq: (old?.seq ?? 0) + 1 }));
      tones.play("error");
      void api.logFrontend("warn", refusal);
    };
    return installScanGuard(window, { onScan, timing: scanner?.timing, clock: scanner?.clock });
  }, [tones, scanner]);

  // 2. The first full reload; later ones follow every change of the selection.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void reload();
  }, [reload]);
  const shownSelection = useRef<Selection>(null);
  useEffect(() => {
    if (shownSelection.current === selection) return;
    shownSelection.current = selection;
    void reload();
  }, [selection, reload]);
  // …and the events that change the data, renewed with the selection.
  useEffect(
    () =>
      subscribe({
        "orders-updated": () => void reload(),
        "print-status": (payload) => {
          setQueue(payload as QueueStats);
          void reload();
        },
      }),
    [selection, reload],
  );

  // 3. The channels, and their changes.
  useEffect(() => {
    readChannels();
    return subscribe({ "sync-status": readChannels });
  }, [readChannels]);

  // 4. One update check, 20 s after start.
  useEffect(() => {
    const timer = setTimeout(() => {
      checkForUpdate().then(
        ({ update }) => update && setNotice(`Update ${update.version} verfügbar — Einstellungen → Updates.`),
        () => {},
      );
    }, UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  // 5. The wizard while the setup is unfinished; a failed question counts as finished.
  useEffect(() => {
    let current = true;
    api.setupStatus().then(
      (status) => current && setWizardShown(!status.onboarding_done),
      () => current && setWizardShown(false),
    );
    return () => {
      current = false;
    };
  }, []);

  // 6. The page's own wizard event, push changes, and the channel timer.
  useEffect(() => {
    const stop = subscribe({ "open-onboarding": () => setWizardShown(true), "push-status": readChannels });
    const timer = setInterval(readChannels, CHANNEL_REFRESH_MS);
    return () => {
      stop();
      clearInterval(timer);
    };
  }, [readChannels]);

  const dataChanged = useCallback(() => void reload(), [reload]);

  const runAction = useCallback(
    async (action: () => Promise<string | null | undefined | void>) => {
      setError(null);
      const shownBefore = errorsShown.current;
      try {
        const text = await action();
        if (text) setNotice(text);
      } catch (failure) {
        showError(failure);
      }
      // An error of the action, or one a step of it reported, stays over its reload.
      await reload({ keepError: errorsShown.current !== shownBefore });
    },
    [reload, showError],
  );

  const clearError = useCallback(() => setError(null), []);

  const showNotice = useCallback((text: string) => {
    setError(null);
    setNotice(text);
  }, []);

  return {
    view,
    setView,
    settingsOpen,
    settingsOpenings,
    openSettings,
    closeSettings: () => setSettingsOpen(false),
    sessions,
    selection,
    setSelection,
    search,
    setSearch,
    ...lists,
    channels,
    queue,
    error,
    notice,
    clearNotice: () => setNotice(null),
    showNotice,
    showError,
    clearError,
    tones,
    takeScans,
    saleNews,
    scanRefused,
    clearScanRefused: () => setScanRefused(null),
    wizardShown,
    setWizardShown,
    fullScreen,
    toggleFullScreen: () => setFullScreen((on) => !on),
    dataChanged,
    runAction,
  };
}

export type ShellState = ReturnType<typeof useShell>;
