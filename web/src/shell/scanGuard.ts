// A USB scanner is a keyboard: it types its code wherever the focus is and ends it with
// Enter, all within a few dozen milliseconds. Outside the packing view's scan field such a
// burst must neither press a focused button nor stay in another field. The guard watches
// every key of the window, tells a scanner's burst from typing by the pauses between the
// keys alone, and hands the code on instead.

export interface ScannerTiming {
  /** The longest pause between two keys of one scan, and between its last key and Enter. */
  maxGapMs: number;
  /** The fewest characters a scan holds before its Enter. */
  minChars: number;
}

// A scanner types "#040" and Enter in about 50 ms, a test's key injector about 10 ms per
// key; people leave well over 50 ms between keys, and hardly ever four times in a row.
export const SCANNER_TIMING: ScannerTiming = { maxGapMs: 50, minChars: 2 };

/** The characters of the keys since the last pause longer than a scanner makes. */
export class KeyRun {
  private chars = "";
  private last = Number.NEGATIVE_INFINITY;

  constructor(private readonly timing: ScannerTiming = SCANNER_TIMING) {}

  /** A typed character at `at` ms; true when it begins a new run. */
  char(ch: string, at: number): boolean {
    const fresh = this.chars === "" || at - this.last > this.timing.maxGapMs;
    if (fresh) this.chars = "";
    this.chars += ch;
    this.last = at;
    return fresh;
  }

  /** An Enter at `at` ms: the code when it ends a scanner's run, else null. The run ends. */
  enter(at: number): string | null {
    const code = this.chars.length >= this.timing.minChars && at - this.last <= this.timing.maxGapMs ? this.chars : null;
    this.reset();
    return code;
  }

  reset(): void {
    this.chars = "";
    this.last = Number.NEGATIVE_INFINITY;
  }
}

// Keys that come along with a character (Shift for "#") and break no run.
const MODIFIERS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock"]);

type Editable = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

// What a field held when a run began, so the run's characters can be taken out again.
interface Snapshot {
  field: Editable;
  value: string;
  start: number | null;
  end: number | null;
}

function snapshotOf(active: Element | null): Snapshot | null {
  if (active instanceof HTMLSelectElement) return { field: active, value: active.value, start: null, end: null };
  if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) {
    let start: number | null = null;
    let end: number | null = null;
    try {
      start = active.selectionStart;
      end = active.selectionEnd;
    } catch {
      // Number fields have no selection.
    }
    return { field: active, value: active.value, start, end };
  }
  return null;
}

// Puts the field back as it was, through the native setter and the event a user's edit
// fires, so that the page's own state follows.
function restore(snapshot: Snapshot | null): void {
  if (!snapshot || !snapshot.field.isConnected || snapshot.field.value === snapshot.value) return;
  const { field } = snapshot;
  const proto = Object.getPrototypeOf(field) as object;
  const setter = Object.getOwnPropertyDescriptor(proto, "value")?.set;
  if (setter) setter.call(field, snapshot.value);
  else field.value = snapshot.value;
  field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  if (!(field instanceof HTMLSelectElement) && snapshot.start !== null && snapshot.end !== null) {
    try {
      field.setSelectionRange(snapshot.start, snapshot.end);
    } catch {
      // A field without a selection.
    }
  }
}

/** Marks the one field that reads a scanner itself: the guard leaves its keys alone. */
export const SCAN_FIELD_ATTRIBUTE = "data-scan-field";

export interface ScanGuardOptions {
  onScan: (code: string) => void;
  timing?: ScannerTiming;
  /** The time of a key in ms; the event's own time stamp unless a test gives another. */
  clock?: (event: KeyboardEvent) => number;
}

/**
 * Watches the keys of `target` before any handler of the page. An Enter that ends a
 * scanner's burst outside the scan field is kept from the page (it presses no button and
 * submits nothing), what the burst typed into a field is taken out again, and the code
 * goes to `onScan`. Returns the function that stops watching.
 */
export function installScanGuard(target: Window, options: ScanGuardOptions): () => void {
  const run = new KeyRun(options.timing);
  const clock = options.clock ?? ((event: KeyboardEvent) => event.timeStamp);
  // Where the run began, and each field as it was when the run first reached it (the focus
  // may move during a burst: the packing view gives its scan field the focus).
  let began: Element | null = null;
  let touched = new Map<Element, Snapshot>();
  let running = false;
  const remember = (active: Element | null) => {
    const snapshot = snapshotOf(active);
    if (snapshot && !touched.has(snapshot.field)) touched.set(snapshot.field, snapshot);
  };
  const end = () => {
    running = false;
    began = null;
    touched = new Map();
  };
  const inScanField = (element: Element | null) => !!element?.closest(`[${SCAN_FIELD_ATTRIBUTE}]`);

  const onKeyDown = (event: KeyboardEvent) => {
    if (MODIFIERS.has(event.key)) return;
    if (event.isComposing || event.ctrlKey || event.metaKey || event.altKey) {
      run.reset();
      end();
      return;
    }
    const active = target.document.activeElement;
    if (event.key.length === 1) {
      if (run.char(event.key, clock(event))) {
        end();
        began = active;
        running = true;
      }
      remember(active);
      return;
    }
    if (event.key !== "Enter") {
      run.reset();
      end();
      return;
    }
    const code = run.enter(clock(event));
    const from = began;
    const fields = [...touched.values()];
    end();
    // A code begun in the scan field is the field's own: it reads the keys itself.
    if (code === null || inScanField(from)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    fields.forEach(restore);
    options.onScan(code);
  };
  // A field that takes the focus during a burst is remembered before the burst types into it.
  const onFocusIn = (event: FocusEvent) => {
    if (running && event.target instanceof Element) remember(event.target);
  };

  target.addEventListener("keydown", onKeyDown, true);
  target.document.addEventListener("focusin", onFocusIn, true);
  return () => {
    target.removeEventListener("keydown", onKeyDown, true);
    target.document.removeEventListener("focusin", onFocusIn, true);
  };
}
