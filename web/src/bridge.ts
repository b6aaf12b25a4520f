// The page's only way into the core: commands and events through the window shell.
//
// Contract with the shell (src/platform/):
// - Command: the page posts one message to the script message handler "parvello":
//     window.webkit.messageHandlers.parvello.postMessage({ cmd: "recent_log", args: { lines: 5 } })
//   `args` is always a plain object ({} when the command takes nothing); keys the caller left
//   undefined are not sent. The shell answers every message exactly once through the reply:
//     success: the command's JSON answer as one JSON text ("null" when it answers nothing),
//              parsed here: far cheaper than the shell building the object for the page;
//     failure: a reply error whose message is the core's German error text as it is (no JSON
//              quotes). The promise of `invoke` rejects with that text as a plain string.
// - Event: the shell evaluates in the page
//     window.__parvelloEvent("event-name", <JSON value>)
//   and every handler subscribed to that name with `listen` receives { event, payload }.
//   Events arriving before anyone listens are dropped. `emit` hands an event of the page's
//   own ("open-onboarding") to the same handlers; it never reaches the core.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { parvello?: MessageHandler } };
    __parvelloEvent?: (name: string, payload: unknown) => void;
  }
}

const NO_SHELL = "Die Verbindung zur Anwendung fehlt. Bitte Parvello neu starten.";
const BAD_ANSWER = "Unlesbare Antwort der Anwendung. Bitte Parvello neu starten.";

// A reply error reaches the page as a string or as an Error-like object carrying the text.
function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason !== null && typeof reason === "object" && "message" in reason) {
    const message = (reason as { message: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(reason);
}

function withoutUndefined(args: object): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

export async function invoke<T = unknown>(cmd: string, args: object = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.parvello;
  if (!handler) throw NO_SHELL;
  let answer: unknown;
  try {
    answer = await handler.postMessage({ cmd, args: withoutUndefined(args) });
  } catch (reason) {
    throw errorText(reason);
  }
  if (typeof answer !== "string") throw BAD_ANSWER;
  let value: T;
  try {
    value = JSON.parse(answer) as T;
  } catch {
    throw BAD_ANSWER;
  }
  markFirstAnswer();
  return value;
}

// The start-up benchmark times the page's first answer by this mark.
let firstAnswerMarked = false;
function markFirstAnswer(): void {
  if (firstAnswerMarked) return;
  firstAnswerMarked = true;
  if (typeof performance !== "undefined" && typeof performance.mark === "function")
    performance.mark("parvello:first-answer");
}

const subscriptions = new Map<string, Set<{ handler: EventHandler<never> }>>();

export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<() => void> {
  const entry = { handler: handler as EventHandler<never> };
  let set = subscriptions.get(event);
  if (!set) subscriptions.set(event, (set = new Set()));
  set.add(entry);
  return () => {
    set.delete(entry);
    if (set.size === 0 && subscriptions.get(event) === set) subscriptions.delete(event);
  };
}

function deliver(name: string, payload: unknown): void {
  const set = subscriptions.get(name);
  if (!set) return;
  // A copy, so a handler that ends its own subscription does not disturb this round.
  for (const { handler } of [...set]) {
    try {
      (handler as EventHandler)({ event: name, payload });
    } catch (error) {
      // One broken view must not keep the event from the others.
      console.error(`Fehler bei der Verarbeitung des Ereignisses „${name}“`, error);
    }
  }
}

/** Sends a page-internal event to its subscribers. */
export function emit(event: string, payload: unknown = null): void {
  deliver(event, payload);
}

window.__parvelloEvent = deliver;
