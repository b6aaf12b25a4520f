// Stands in for the window shell in component tests: every command answers from a script
// (an answer, a rejection, a delay or no answer at all), every call is logged, and events
// reach the page through window.__parvelloEvent as the shell sends them. Answers cross as
// JSON text, as the real bridge sends them.
import { vi } from "vitest";
import type { AnalyticsView, QueueStats, SetupStatus } from "../api/records";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type Reply = (args: Record<string, unknown>) => unknown;

interface Script {
  reply: Reply;
  rejection?: string;
  delayMs?: number;
  hang?: boolean;
}

export const emptyAnalytics: AnalyticsView = {
  orders: 0,
  items: 0,
  buyers: 0,
  revenue: "0.00",
  avg_items_per_buyer: 0,
  avg_order_value: "0.00",
  auction_share_percent: 0,
  printed_items: 0,
  unprinted_items: 0,
  packed_items: 0,
  top_customers: [],
  one_time_buyers: 0,
  returning_buyers: 0,
  repeat_rate_percent: 0,
  sessions_total: 0,
};

export const emptyQueue: QueueStats = {
  pending: 0,
  failed: 0,
  done: 0,
  unprinted_items: 0,
  at_printer: 0,
  last_error: null,
  printer_wait: null,
};

export const finishedSetup: SetupStatus = {
  onboarding_done: true,
  onboarding_step: 0,
  ebay_configured: false,
  ebay_connected: false,
  ebay_account: null,
  mock_enabled: false,
  printer_item_label: "",
  printer_packing_list: "",
  label_printed_once: false,
  sendcloud_keys: false,
  sendcloud_validated: false,
  sender_ok: false,
  cartons: 0,
  tax_mode: "",
  tax_number: false,
  relay_url: null,
};

// Quiet answers for what the shell reads at every start and reload, and the built-ins.
function defaults(): Map<string, Script> {
  const quiet: Record<string, unknown> = {
    list_sessions: [],
    list_orders: [],
    list_customer_groups: [],
    list_shipments: [],
    session_analytics: emptyAnalytics,
    list_channels: [],
    print_queue_stats: emptyQueue,
    setup_status: finishedSetup,
    log_frontend: null,
    "app.version": "0.1.7",
    "updater.check": null,
    "updater.download_and_install": null,
    "process.restart": null,
  };
  return new Map(Object.entries(quiet).map(([cmd, value]) => [cmd, { reply: () => structuredClone(value) }]));
}

export class FakeBridge {
  readonly calls: Call[] = [];
  private scripts = defaults();
  private once = new Map<string, Script[]>();
  readonly post = vi.fn((message: unknown) => this.receive(message as Call));

  /** Every later call of `cmd` answers with `value` (or what the function returns for the arguments). */
  answer(cmd: string, value: unknown | Reply, delayMs?: number): this {
    this.scripts.set(cmd, { reply: typeof value === "function" ? (value as Reply) : () => structuredClone(value), delayMs });
    return this;
  }
  /** Only the next call of `cmd` answers so; later calls fall back to the standing script. */
  answerOnce(cmd: string, value: unknown, delayMs?: number): this {
    return this.queue(cmd, { reply: () => structuredClone(value), delayMs });
  }
  reject(cmd: string, text: string, delayMs?: number): this {
    this.scripts.set(cmd, { reply: () => null, rejection: text, delayMs });
    return this;
  }
  rejectOnce(cmd: string, text: string, delayMs?: number): this {
    return this.queue(cmd, { reply: () => null, rejection: text, delayMs });
  }
  /** Calls of `cmd` never answer. */
  hang(cmd: string): this {
    this.scripts.set(cmd, { reply: () => null, hang: true });
    return this;
  }
  /** The next call of `cmd` waits until the test settles it. */
  deferOnce(cmd: string) {
    let settle!: { resolve: (value: unknown) => void; reject: (text: string) => void };
    const gate = new Promise<unknown>((resolve, reject) => (settle = { resolve, reject }));
    this.queue(cmd, { reply: () => gate });
    return settle;
  }

  /** The arguments of every call of `cmd`, in order. */
  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }
  count(cmd: string): number {
    return this.callsOf(cmd).length;
  }
  clearCalls(): void {
    this.calls.length = 0;
  }

  /** An event from the core, as the shell delivers it. */
  emit(event: string, payload: unknown = null): void {
    window.__parvelloEvent?.(event, structuredClone(payload));
  }

  private queue(cmd: string, script: Script): this {
    const list = this.once.get(cmd) ?? [];
    list.push(script);
    this.once.set(cmd, list);
    return this;
  }

  private async receive(message: Call): Promise<string> {
    const call = { cmd: message.cmd, args: structuredClone(message.args) };
    this.calls.push(call);
    const script = this.once.get(call.cmd)?.shift() ?? this.scripts.get(call.cmd);
    if (!script) throw `Befehl „${call.cmd}“ nicht gefunden`;
    if (script.hang) return new Promise<string>(() => {});
    if (script.delayMs) await new Promise((resolve) => setTimeout(resolve, script.delayMs));
    if (script.rejection !== undefined) throw script.rejection;
    const value = await script.reply(call.args);
    return JSON.stringify(value === undefined ? null : value);
  }
}

/** Installs a fresh fake bridge in place of the shell's message handler. */
export function installFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  window.webkit = { messageHandlers: { parvello: { postMessage: bridge.post } } };
  return bridge;
}

/** The raw message handler, for tests of the bridge itself. */
export function installShell(postMessage: (message: unknown) => Promise<unknown>) {
  const spy = vi.fn(postMessage);
  window.webkit = { messageHandlers: { parvello: { postMessage: spy } } };
  return spy;
}

export function removeShell(): void {
  delete window.webkit;
}
