import { afterEach, describe, expect, it, vi } from "vitest";
import { emit as emitInPage, invoke, listen } from "./bridge";
import { installShell, removeShell } from "./test/fakeBridge";

afterEach(removeShell);

describe("invoke", () => {
  it("posts the command with its arguments and resolves with the answer", async () => {
    const post = installShell(async () => JSON.stringify(["Zeile 1", "Zeile 2"]));
    await expect(invoke("recent_log", { lines: 5 })).resolves.toEqual(["Zeile 1", "Zeile 2"]);
    expect(post).toHaveBeenCalledExactlyOnceWith({ cmd: "recent_log", args: { lines: 5 } });
  });

  it("sends an empty object for a command without arguments and null as given", async () => {
    const post = installShell(async () => "null");
    await invoke("list_sessions");
    await invoke("list_orders", { sessionId: null });
    expect(post.mock.calls).toEqual([
      [{ cmd: "list_sessions", args: {} }],
      [{ cmd: "list_orders", args: { sessionId: null } }],
    ]);
  });

  it("leaves out arguments the caller left undefined", async () => {
    const post = installShell(async () => "null");
    await invoke("buy_label", { shipmentId: 3, format: undefined });
    expect(post).toHaveBeenCalledWith({ cmd: "buy_label", args: { shipmentId: 3 } });
  });

  it("parses the answer's JSON text, escapes and all", async () => {
    installShell(async () => '{"name":"M\\u00fcller \\u201e#007\\u201c","total":"12.50","items":[1,null]}');
    await expect(invoke("x")).resolves.toEqual({ name: "Müller „#007“", total: "12.50", items: [1, null] });
    installShell(async () => "null");
    await expect(invoke("set_setting", { key: "k", value: "v" })).resolves.toBeNull();
  });

  it.each([
    ["no text", undefined],
    ["an object instead of text", { a: 1 }],
    ["text that is no JSON", "{kaputt"],
  ])("rejects with a German text when the answer is %s", async (_, answer) => {
    installShell(async () => answer);
    await expect(invoke("list_orders")).rejects.toMatch(/^Unlesbare Antwort der Anwendung/);
  });

  const germanError = "Datenbankfehler: UNIQUE constraint failed – „Artikel“ existiert bereits";
  it.each([
    ["a plain string", germanError],
    ["an Error", new Error(germanError)],
    ["an error-like object", { name: "UnknownError", message: germanError }],
  ])("rejects with the German text unchanged when the reply error is %s", async (_, reason) => {
    installShell(() => Promise.reject(reason));
    await expect(invoke("save_secret", { key: "x", value: "y" })).rejects.toBe(germanError);
  });

  it("turns a message the shell cannot take into a rejection, not a throw", async () => {
    installShell(() => {
      throw new Error("DataCloneError");
    });
    const outcome = invoke("recent_log");
    await expect(outcome).rejects.toBe("DataCloneError");
  });

  it("rejects with a German text when the page runs outside the shell", async () => {
    await expect(invoke("recent_log")).rejects.toMatch(/^Die Verbindung zur Anwendung fehlt/);
  });
});

describe("listen", () => {
  const emit = (name: string, payload: unknown) => window.__parvelloEvent!(name, payload);

  it("hands each event's payload to the handlers of that name only", async () => {
    const synced = vi.fn();
    const other = vi.fn();
    const stopSynced = await listen("sync-finished", synced);
    const stopOther = await listen("print-job", other);

    emit("sync-finished", { orders: 3 });
    emit("sync-finished", null);

    expect(synced.mock.calls).toEqual([
      [{ event: "sync-finished", payload: { orders: 3 } }],
      [{ event: "sync-finished", payload: null }],
    ]);
    expect(other).not.toHaveBeenCalled();
    stopSynced();
    stopOther();
  });

  it("stops delivering after the subscription is ended, leaving others subscribed", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen("tick", first);
    const stopSecond = await listen("tick", second);

    stopFirst();
    stopFirst(); // ending twice is harmless
    emit("tick", 1);

    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
    stopSecond();
    emit("tick", 2);
    expect(second).toHaveBeenCalledOnce();
  });

  it("keeps the same handler subscribed twice as two subscriptions", async () => {
    const handler = vi.fn();
    const stopA = await listen("tick", handler);
    const stopB = await listen("tick", handler);
    emit("tick", 1);
    stopA();
    emit("tick", 2);
    expect(handler).toHaveBeenCalledTimes(3);
    stopB();
  });

  it("delivers to the remaining handlers when one of them throws", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const broken = vi.fn(() => {
      throw new Error("kaputt");
    });
    const healthy = vi.fn();
    const stops = [await listen("tick", broken), await listen("tick", healthy)];
    emit("tick", 1);
    expect(healthy).toHaveBeenCalledOnce();
    expect(console.error).toHaveBeenCalled();
    stops.forEach((stop) => stop());
  });

  it("hands the page's own events to the same subscribers", async () => {
    const handler = vi.fn();
    const stop = await listen("open-onboarding", handler);
    emitInPage("open-onboarding");
    expect(handler).toHaveBeenCalledExactlyOnceWith({ event: "open-onboarding", payload: null });
    stop();
  });

  it("ignores events nobody listens to", () => {
    expect(() => emit("nobody-listens", { a: 1 })).not.toThrow();
  });
});
