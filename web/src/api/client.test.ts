import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { api, checkForUpdate, installUpdate, operations, progressTracker } from ".";
import { type FakeBridge, installFakeBridge, removeShell } from "../test/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(removeShell);

describe("argument shaping", () => {
  it.each([
    ["a session filter of null is sent as null", () => api.listOrders(null), "list_orders", { sessionId: null }],
    ["an id is sent", () => api.listOrders(4), "list_orders", { sessionId: 4 }],
    ["a left-out optional key is not sent", () => api.buyLabel(3, "dhl:paket", "4.50"), "buy_label", { shipmentId: 3, shippingOptionCode: "dhl:paket", price: "4.50" }],
    ["an undefined key in the middle is not sent", () => api.buyLabel(3, "dhl:paket", undefined, "zpl"), "buy_label", { shipmentId: 3, shippingOptionCode: "dhl:paket", format: "zpl" }],
    ["no arguments send an empty object", () => api.listSessions(), "list_sessions", {}],
    ["keys keep their order", () => api.packScan(2, null, "#007"), "pack_scan", { sessionId: 2, buyerId: null, code: "#007" }],
    ["optional trailing keys can be left out", () => api.setOnboarding(3), "set_onboarding", { step: 3 }],
    ["null stays null", () => api.packFinish(null, 5, null), "pack_finish", { sessionId: null, buyerId: 5, weightKg: null }],
  ])("%s", async (_, call, cmd, args) => {
    bridge.answer(cmd, null);
    await call();
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  it("sends an invoice for one buyer over all sessions with kind, buyerId and a null sessionId only", async () => {
    bridge.answer("create_document", { id: 1 });
    await api.createDocument("invoice", { buyerId: 7, sessionId: null });
    expect(bridge.calls).toEqual([{ cmd: "create_document", args: { kind: "invoice", buyerId: 7, sessionId: null } }]);
    expect(Object.keys(bridge.calls[0].args)).toEqual(["kind", "buyerId", "sessionId"]);
  });

  it("sends the objects of listDocuments and ebaySaveConfig unchanged, without undefined keys", async () => {
    bridge.answer("list_documents", []).answer("ebay_save_config", null);
    await api.listDocuments({ sessionId: 2, limit: 500, buyerId: undefined });
    await api.ebaySaveConfig({ env: "production", clientId: "C", ruName: "R", relayUrl: null });
    expect(bridge.calls).toEqual([
      { cmd: "list_documents", args: { sessionId: 2, limit: 500 } },
      { cmd: "ebay_save_config", args: { env: "production", clientId: "C", ruName: "R", relayUrl: null } },
    ]);
  });

  it("has one operation per command, each command once", () => {
    const commands = Object.values(operations).map((d) => d.command);
    expect(commands).toHaveLength(81);
    expect(new Set(commands).size).toBe(81);
  });
});

describe("answers and failures", () => {
  it("resolves with the parsed answer and rejects with the core's text unchanged", async () => {
    bridge.answer("get_setting", "Grüße „Lager“").reject("save_secret", "Schlüsselbund-Zugriff fehlgeschlagen: gesperrt.");
    await expect(api.getSetting("k")).resolves.toBe("Grüße „Lager“");
    await expect(api.saveSecret("k", "v")).rejects.toBe("Schlüsselbund-Zugriff fehlgeschlagen: gesperrt.");
  });

  it("never lets a failing log_frontend surface", async () => {
    bridge.reject("log_frontend", "Datenbankfehler: voll");
    await expect(api.logFrontend("error", "Etwas ging schief")).resolves.toBeUndefined();
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "error", message: "Etwas ging schief" }]);
  });
});

describe("updates", () => {
  it("checks with the version and a 15 s time-out", async () => {
    bridge.answer("updater.check", { version: "0.2.0", date: null, body: "Neu" });
    await expect(checkForUpdate()).resolves.toEqual({ current: "0.1.7", update: { version: "0.2.0", date: null, body: "Neu" } });
    expect(bridge.callsOf("updater.check")).toEqual([{ timeoutMs: 15000 }]);
  });

  it("logs a failed check at warn and fails with the same text", async () => {
    bridge.reject("updater.check", "Zeitüberschreitung");
    await expect(checkForUpdate()).rejects.toBe("Zeitüberschreitung");
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "warn", message: "Update-Prüfung fehlgeschlagen: Zeitüberschreitung" }]);
  });

  it.each([
    ["a known total", 1000, [0, 25, 100, 100, 100]],
    ["no total", null, [null, null, null, null, 100]],
  ])("reports progress with %s", (_, length, expected) => {
    const seen: (number | null)[] = [];
    const track = progressTracker((p) => seen.push(p));
    track({ event: "Started", data: { content_length: length } });
    track({ event: "Progress", data: { chunk_length: 250 } });
    track({ event: "Progress", data: { chunk_length: 800 } }); // over the total: capped
    track({ event: "Progress", data: { chunk_length: 1 } });
    track({ event: "Finished" });
    expect(seen).toEqual(expected);
  });

  it("installs with progress from the events, logs and restarts", async () => {
    const seen: (number | null)[] = [];
    const gate = bridge.deferOnce("updater.download_and_install");
    const done = installUpdate({ version: "0.2.0", date: null, body: null }, (p) => seen.push(p));
    await vi.waitFor(() => expect(bridge.count("updater.download_and_install")).toBe(1));
    bridge.emit("updater-progress", { event: "Started", data: { content_length: 200 } });
    bridge.emit("updater-progress", { event: "Progress", data: { chunk_length: 50 } });
    bridge.emit("updater-progress", { event: "Finished" });
    gate.resolve(null);
    await done;
    expect(seen).toEqual([0, 25, 100]);
    expect(bridge.callsOf("updater.download_and_install")).toEqual([{ version: "0.2.0" }]);
    expect(bridge.callsOf("log_frontend")).toEqual([{ level: "info", message: "Update 0.2.0 installiert — Neustart" }]);
    expect(bridge.count("process.restart")).toBe(1);
  });
});
