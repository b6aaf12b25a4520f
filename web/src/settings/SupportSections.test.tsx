import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { EbayStatus } from "../api";
import { viewWorld } from "../test/actionRunner";
import { SettingsDialog } from "./SettingsDialog";
import { diagnosticsNotice, updateOfferText } from "./settingsModel";

const world = viewWorld();

const ebay: EbayStatus = {
  env: "production",
  client_id: null,
  ru_name: null,
  relay_url: null,
  marketplace: "EBAY_DE",
  cert_stored: false,
  auth_via_relay: true,
  connected: false,
  account_name: null,
  last_sync_at: null,
  mock_enabled: false,
  mock_base: "http://127.0.0.1:8787",
  sign_in_refused: false,
  refresh_token_expires_at: null,
};

// The dialog at one of its categories; loads nobody scripted fail quietly.
async function at(category: "Updates & Support" | "Entwickler") {
  world.bridge.answer("ebay_get_status", ebay);
  const user = userEvent.setup();
  render(<SettingsDialog initialCategory="ebay" dataChanged={world.shell.dataChanged} />);
  const nav = screen.getByRole("navigation", { name: "Kategorien" });
  await user.click(within(nav).getByRole("button", { name: new RegExp(`^${category}`) }));
  return user;
}
const banner = () => (screen.queryByRole("alert") ?? screen.queryByRole("status"))?.firstChild?.textContent;
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("updates", () => {
  it.each([
    ["a date is cut to its day", { version: "0.2.0", date: "2026-05-01T10:00:00Z", body: null }, "Version 0.2.0 verfügbar (2026-05-01)"],
    ["no date, no parenthesis", { version: "0.2.0", date: null, body: null }, "Version 0.2.0 verfügbar"],
    ["an empty date counts as none", { version: "0.2.0", date: "", body: null }, "Version 0.2.0 verfügbar"],
  ])("%s", (_, update, text) => expect(updateOfferText(update)).toBe(text));

  it("a check without an update says current; one with an update shows its box and the install button", async () => {
    const user = await at("Updates & Support");
    await waitFor(() => expect(screen.getByText(/^Installierte Version:/).textContent).toBe("Installierte Version: 0.1.7"));
    await user.click(button("Nach Updates suchen"));
    await waitFor(() => expect(banner()).toBe("Version 0.1.7 ist aktuell."));
    expect(screen.getByText(/^Installierte Version:/).textContent).toBe("Installierte Version: 0.1.7— aktuell");
    expect(screen.queryByRole("button", { name: "Jetzt installieren und neu starten" })).toBeNull();
    expect(world.bridge.callsOf("updater.check")).toEqual([{ timeoutMs: 15_000 }]);

    world.bridge.answer("updater.check", { version: "0.2.0", date: "2026-05-01T10:00:00Z", body: "Neu:\n- schneller" });
    await user.click(button("Nach Updates suchen"));
    await waitFor(() => expect(banner()).toBe("Update 0.2.0 verfügbar."));
    const offer = screen.getByTestId("update-offer");
    expect(offer.firstChild?.textContent).toBe("Version 0.2.0 verfügbar (2026-05-01)");
    expect(within(offer).getByText(/schneller/).textContent).toBe("Neu:\n- schneller");
    expect(screen.queryByText("— aktuell")).toBeNull();
    expect(button("Jetzt installieren und neu starten").disabled).toBe(false);
  });

  it("a failed check shows its text and logs it as a warning", async () => {
    const user = await at("Updates & Support");
    world.bridge.reject("updater.check", "Update-Server nicht erreichbar");
    await user.click(button("Nach Updates suchen"));
    await waitFor(() => expect(banner()).toBe("Update-Server nicht erreichbar"));
    expect(world.bridge.callsOf("log_frontend")).toContainEqual({
      level: "warn",
      message: "Update-Prüfung fehlgeschlagen: Update-Server nicht erreichbar",
    });
    expect(button("Nach Updates suchen").disabled).toBe(false);
  });

  it.each([
    ["with a known length", 2_000, ["Download 0 %", "Download 50 %"]],
    ["without a length", null, [null, null]],
  ])("the installation reports progress %s, then restarts", async (_, length, shown) => {
    const user = await at("Updates & Support");
    world.bridge.answer("updater.check", { version: "0.2.0", date: null, body: null });
    await user.click(button("Nach Updates suchen"));
    await screen.findByRole("button", { name: "Jetzt installieren und neu starten" });
    const settle = world.bridge.deferOnce("updater.download_and_install");
    await user.click(button("Jetzt installieren und neu starten"));
    expect(banner()).toBe("Update wird heruntergeladen und installiert — die App startet danach neu.");
    expect(button("Jetzt installieren und neu starten").disabled).toBe(true);
    expect(button("Nach Updates suchen").disabled).toBe(true);
    const percent = () => screen.queryByText(/^Download/)?.textContent ?? null;
    await waitFor(() => expect(world.bridge.count("updater.download_and_install")).toBe(1));
    act(() => world.bridge.emit("updater-progress", { event: "Started", data: { content_length: length } }));
    expect(percent()).toBe(shown[0]);
    act(() => world.bridge.emit("updater-progress", { event: "Progress", data: { chunk_length: 1_000 } }));
    expect(percent()).toBe(shown[1]);
    act(() => settle.resolve(null));
    await waitFor(() => expect(world.bridge.count("process.restart")).toBe(1));
    expect(world.bridge.callsOf("log_frontend")).toContainEqual({ level: "info", message: "Update 0.2.0 installiert — Neustart" });
  });

  it("a restart waiting for work in flight says what still runs and lets the seller restart at once", async () => {
    const user = await at("Updates & Support");
    world.bridge.answer("updater.check", { version: "0.2.0", date: null, body: null });
    world.bridge.answer("updater.download_and_install", null);
    const restart = world.bridge.deferOnce("process.restart");
    world.bridge.answer("process.restart", null);
    await user.click(button("Nach Updates suchen"));
    await user.click(await screen.findByRole("button", { name: "Jetzt installieren und neu starten" }));
    await waitFor(() => expect(world.bridge.count("process.restart")).toBe(1));
    expect(world.bridge.callsOf("process.restart")).toEqual([{}]);
    const text =
      "Der Neustart wartet, bis das fertig ist: Labelkauf für Sendung 7. Parvello startet danach von selbst neu — bitte so lange nicht beenden.";
    act(() => world.bridge.emit("restart-waiting", { text }));
    const said = await screen.findByText(text);
    expect(said.getAttribute("role")).toBe("status");
    expect(screen.getByText("Ein jetzt abgebrochener Labelkauf wird beim nächsten Start fortgesetzt.")).toBeTruthy();
    await user.click(button("Trotzdem jetzt neu starten"));
    await waitFor(() => expect(world.bridge.callsOf("process.restart")).toEqual([{}, { now: true }]));

    // A restart that fails after all says why, and nothing waits any more.
    act(() => restart.reject("Neustart fehlgeschlagen (Permission denied): /opt/parvello"));
    await waitFor(() => expect(screen.queryByText(text)).toBeNull());
    expect(screen.getByText("Neustart fehlgeschlagen (Permission denied): /opt/parvello")).toBeTruthy();
    expect(button("Jetzt installieren und neu starten").disabled).toBe(false);
  });

  it("a failed installation shows its text and can be tried again", async () => {
    const user = await at("Updates & Support");
    world.bridge.answer("updater.check", { version: "0.2.0", date: null, body: null });
    world.bridge.rejectOnce("updater.download_and_install", "Signatur ungültig");
    await user.click(button("Nach Updates suchen"));
    await user.click(await screen.findByRole("button", { name: "Jetzt installieren und neu starten" }));
    await waitFor(() => expect(banner()).toBe("Signatur ungültig"));
    expect(button("Jetzt installieren und neu starten").disabled).toBe(false);
    expect(world.bridge.count("process.restart")).toBe(0);
  });
});

describe("support", () => {
  it("announces the package in rounded KB and shows it in the file manager", async () => {
    expect(diagnosticsNotice({ bytes: 1_536, files: ["diagnose.txt", "parvello.log"] })).toBe(
      "Diagnose-Paket erstellt (2 KB, diagnose.txt, parvello.log) — wird im Dateimanager gezeigt.",
    );
    const user = await at("Updates & Support");
    world.bridge.answer("export_diagnostics", { path: "/d/diagnose/diagnose_1.zip", bytes: 1_536, files: ["diagnose.txt"] });
    world.bridge.answer("reveal_path", null);
    await user.click(button("Diagnose-Paket erstellen"));
    await waitFor(() => expect(banner()).toBe("Diagnose-Paket erstellt (2 KB, diagnose.txt) — wird im Dateimanager gezeigt."));
    expect(world.bridge.callsOf("reveal_path")).toEqual([{ path: "/d/diagnose/diagnose_1.zip" }]);

    world.bridge.reject("reveal_path", "Dateimanager nicht gefunden");
    await user.click(button("Diagnose-Paket erstellen"));
    await waitFor(() => expect(banner()).toBe("Dateimanager nicht gefunden"));
  });

  it("shows the log lines, an empty log as such, and the log file once its path is known", async () => {
    const user = await at("Updates & Support");
    world.bridge.answerOnce("recent_log", []).answer("recent_log", ["a", "b"]).answer("log_path", null);
    await user.click(button("Protokoll anzeigen"));
    const log = await screen.findByRole("log", { name: "Protokoll" });
    expect(log.textContent).toBe("Noch keine Einträge.");
    expect(screen.queryByRole("button", { name: "Logdatei im Dateimanager" })).toBeNull();
    world.bridge.answer("log_path", "/d/logs/parvello.log").answer("reveal_path", null);
    await user.click(button("Protokoll aktualisieren"));
    await waitFor(() => expect(within(log).getByText("b")).toBeTruthy());
    expect(log.textContent).toBe("ab");
    expect(world.bridge.callsOf("recent_log")).toEqual([{ lines: 80 }, { lines: 80 }]);
    await user.click(await screen.findByRole("button", { name: "Logdatei im Dateimanager" }));
    await waitFor(() => expect(world.bridge.callsOf("reveal_path")).toEqual([{ path: "/d/logs/parvello.log" }]));
    expect(banner()).toBeUndefined();
  });
});

describe("developer tools", () => {
  it("names the mock tool and the command that starts it", async () => {
    await at("Entwickler");
    const section = screen.getByRole("region", { name: "Entwickler: Mock-Server" });
    expect(section.textContent).toContain("Lokale Entwicklungsdatenquelle (tests/mock_ebay)");
    expect(within(section).getByText("scripts/mock_ebay.sh").tagName).toBe("CODE");
  });

  it("offers the mock sync only once the stored status says the mock is on", async () => {
    const user = await at("Entwickler");
    const box = screen.getByRole("checkbox", { name: "Mock-Server verwenden" });
    const base = screen.getByRole("textbox", { name: "Mock-Adresse" }) as HTMLInputElement;
    await waitFor(() => expect(base.value).toBe("http://127.0.0.1:8787"));
    await user.click(box);
    await user.clear(base);
    expect(screen.queryByRole("button", { name: "Jetzt vom Mock abgleichen" })).toBeNull();

    world.bridge.answer("ebay_set_mock", { ...ebay, mock_enabled: true });
    world.bridge.answer("ebay_get_status", { ...ebay, mock_enabled: true });
    await user.click(button("Übernehmen"));
    await waitFor(() => expect(banner()).toBe("Mock-Server aktiv — der nächste Abgleich liest vom Mock."));
    expect(world.bridge.callsOf("ebay_set_mock")).toEqual([{ enabled: true }]);
    expect(world.shell.dataChanged).toHaveBeenCalled();
    await waitFor(() => expect(base.value).toBe("http://127.0.0.1:8787"));

    world.bridge.answer("sync_now", { new_orders: 3, new_items: 4, updated_orders: 0, enqueued_labels: 0, skipped_orders: 0 });
    await user.click(await screen.findByRole("button", { name: "Jetzt vom Mock abgleichen" }));
    await waitFor(() => expect(banner()).toBe("Abgleich fertig: 3 neue Bestellungen, 0 aktualisiert."));
  });

  it("test data: the core's message each time; the stream holds the busy flag", async () => {
    const user = await at("Entwickler");
    world.bridge
      .answerOnce("seed_demo_data", { created: true, message: "12 Demo-Verkäufe angelegt." })
      .answer("seed_demo_data", { created: false, message: "Demo-Daten sind schon vorhanden." });
    await user.click(button("Kleines Set (12 Verkäufe)"));
    await waitFor(() => expect(banner()).toBe("12 Demo-Verkäufe angelegt."));
    await user.click(button("Kleines Set (12 Verkäufe)"));
    await waitFor(() => expect(banner()).toBe("Demo-Daten sind schon vorhanden."));

    const settle = world.bridge.deferOnce("generate_test_data");
    await user.click(button("Stream-Simulation (400 Verkäufe / 60 Kunden)"));
    expect(button("Stream-Simulation (400 Verkäufe / 60 Kunden)").disabled).toBe(true);
    expect(button("Übernehmen").disabled).toBe(true);
    expect(world.bridge.callsOf("generate_test_data")).toEqual([{ customers: 60, sales: 400 }]);
    act(() => settle.resolve({ customers: 60, orders: 400, items: 400, message: "400 Verkäufe erzeugt." }));
    await waitFor(() => expect(banner()).toBe("400 Verkäufe erzeugt."));
    expect(button("Übernehmen").disabled).toBe(false);

    world.bridge.answer("remove_demo_data", { created: false, message: "Testdaten entfernt." });
    await user.click(button("Testdaten entfernen"));
    await waitFor(() => expect(banner()).toBe("Testdaten entfernt."));
    expect(world.shell.dataChanged).toHaveBeenCalledTimes(4);
  });
});
