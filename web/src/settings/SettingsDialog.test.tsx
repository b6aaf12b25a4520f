import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { DocumentSettings, EbayStatus, PrintSettings, SyncSettings } from "../api";
import { listen } from "../bridge";
import { viewWorld } from "../test/actionRunner";
import { refreshEndingText, SIGN_IN_REFUSED_SECTION } from "./EbaySections";
import { SettingsDialog } from "./SettingsDialog";
import { printerChoices, readDecimal } from "./settingsModel";

const world = viewWorld();

const ebay: EbayStatus = {
  env: "production",
  client_id: null,
  ru_name: null,
  relay_url: "https://relay.example",
  marketplace: "EBAY_DE",
  cert_stored: true,
  auth_via_relay: true,
  connected: false,
  account_name: null,
  last_sync_at: null,
  mock_enabled: false,
  mock_base: "",
  sign_in_refused: false,
  refresh_token_expires_at: null,
};
const sync: SyncSettings = {
  trigger_mode: "poll",
  interval_active_secs: 20,
  interval_idle_secs: 600,
  relay_url: "https://relay.example",
  relay_token_stored: true,
  tenant_registered: true,
  relay_bound_ebay: null,
  relay_bind_error: null,
  push_state: "off",
  push_last_error: null,
  push_last_event_at: null,
  push_connected_at: null,
};
const print: PrintSettings = {
  printer_item_label: "Zebra_alt",
  printer_shipping_label: "Zebra_alt",
  printer_packing_list: "Zebra_alt",
  label_mode: "pdf",
  auto_print_labels: true,
  label_width_mm: 62,
  label_height_mm: 29,
  delivery_note_auto: "off",
  zpl_dpi: 203,
};
const documents: DocumentSettings = {
  tax_mode: "regular",
  tax_rate_percent: 19,
  tax_number: "12/345",
  vat_id: "",
  footer: "",
  invoice_prefix: "RE",
  delivery_note_prefix: "LS",
  credit_note_prefix: "GS",
  next_invoice_number: "RE-0001",
  next_delivery_note_number: "LS-0001",
  next_credit_note_number: "GS-0001",
};

function open(category = "Etikettendrucker", status: EbayStatus = ebay, answers: Record<string, unknown> = {}) {
  const { bridge } = world;
  bridge
    .answer("ebay_get_status", status)
    .answer("get_sync_settings", sync)
    .answer("sendcloud_get_status", { public_key: "pk", secret_stored: true, validated_at: null })
    .answer("get_sender_address", {
      name: "Anna",
      company: null,
      street: "Weg",
      house_number: "1",
      street_extra: null,
      postal_code: "10115",
      city: "Berlin",
      country_code: "DE",
      email: null,
      phone: null,
    })
    .answer("get_document_settings", documents)
    .answer("list_package_sizes", [])
    .answer("list_printers", ["Brother_QL", "HP_A4"])
    .answer("get_print_settings", print)
    .answer("save_print_settings", (args: Record<string, unknown>) => args.settings)
    .answer("print_test_label", 7);
  for (const [command, answer] of Object.entries(answers)) bridge.answer(command, answer);
  const user = userEvent.setup();
  render(<SettingsDialog initialCategory="ebay" dataChanged={world.shell.dataChanged} />);
  return { user, go: () => user.click(screen.getByRole("button", { name: new RegExp(`^${category}`) })) };
}

// The banner's text, without its close button.
const banner = () => (screen.queryByRole("alert") ?? screen.queryByRole("status"))?.firstChild?.textContent;

afterEach(() => vi.useRealTimers());

describe("printer choices", () => {
  it("keeps a stored printer that is no longer listed, in every choice", () => {
    expect(printerChoices(["A"], "Gone", "Systemstandard")).toEqual([
      { value: "", label: "Systemstandard" },
      { value: "A", label: "A" },
      { value: "Gone", label: "Gone (nicht gefunden)" },
    ]);
    expect(printerChoices([], "", "Systemstandard")).toEqual([{ value: "", label: "Systemstandard" }]);
  });

  it("shows the missing printer selected and saves it unchanged", async () => {
    const { user, go } = open();
    await go();
    for (const name of ["Verkaufsetiketten", "Versandlabels", "A4-Drucker (Packlisten)"]) {
      const select = (await screen.findByRole("combobox", { name })) as HTMLSelectElement;
      expect(select.value).toBe("Zebra_alt");
      expect(select.selectedOptions[0].textContent).toBe("Zebra_alt (nicht gefunden)");
    }
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toBe("Druckeinstellungen gespeichert."));
    expect(world.bridge.callsOf("save_print_settings")[0].settings).toEqual(print);
  });

  it("shows and takes label sizes with a comma, and refuses a size that is no number", async () => {
    const { user, go } = open("Etikettendrucker", ebay, {
      get_print_settings: { ...print, label_width_mm: 101.6, label_height_mm: 152.4 },
    });
    await go();
    const width = (await screen.findByRole("textbox", { name: "Etikettenbreite" })) as HTMLInputElement;
    const height = screen.getByRole("textbox", { name: "Etikettenhöhe" }) as HTMLInputElement;
    expect([width.value, height.value]).toEqual(["101,6", "152,4"]);
    await user.clear(width);
    await user.type(width, "62,5");
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toBe("Druckeinstellungen gespeichert."));
    expect(world.bridge.callsOf("save_print_settings")[0].settings).toMatchObject({ label_width_mm: 62.5, label_height_mm: 152.4 });
    expect(width.value).toBe("62,5");
    await user.clear(height);
    await user.type(height, "zehn");
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toBe("Etikettengröße „zehn“ ist keine Zahl — bitte z. B. 62 oder 101,6 eingeben."));
    expect(world.bridge.count("save_print_settings")).toBe(1);
  });

  it("says under the trigger \"manual\" that no label prints by itself, and keeps the stored choice", async () => {
    const { user, go } = open("Etikettendrucker", ebay, { get_sync_settings: { ...sync, trigger_mode: "manual" } });
    await go();
    const box = (await screen.findByRole("checkbox", { name: /Etikett sofort drucken/ })) as HTMLInputElement;
    await waitFor(() => expect(box.disabled).toBe(true));
    expect(box.checked).toBe(false);
    expect(screen.getByTestId("auto-print-manual").textContent).toContain("Es wird kein Etikett von selbst gedruckt");
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toBe("Druckeinstellungen gespeichert."));
    expect((world.bridge.callsOf("save_print_settings")[0].settings as PrintSettings).auto_print_labels).toBe(true);
  });

  it("offers the printhead resolution, 203 dpi by default, and saves 300 dpi", async () => {
    const { user, go } = open();
    await go();
    const select = (await screen.findByRole("combobox", { name: "Druckkopf-Auflösung" })) as HTMLSelectElement;
    expect(select.value).toBe("203");
    expect([...select.options].map((o) => o.textContent)).toEqual(["203 dpi", "300 dpi"]);
    await user.selectOptions(select, "300");
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toBe("Druckeinstellungen gespeichert."));
    expect(world.bridge.callsOf("save_print_settings")[0].settings).toEqual({ ...print, zpl_dpi: 300 });
  });

  it("saves before the test label, queues nothing when the save fails, refreshes the queue later", async () => {
    const { user, go } = open();
    await go();
    await screen.findByRole("combobox", { name: "Verkaufsetiketten" });
    world.bridge.rejectOnce("save_print_settings", "Etikettengröße ungültig");
    await user.click(screen.getByRole("button", { name: "Testetikett drucken" }));
    await waitFor(() => expect(banner()).toBe("Etikettengröße ungültig"));
    expect(world.bridge.count("print_test_label")).toBe(0);

    vi.useFakeTimers({ shouldAdvanceTime: true });
    world.bridge.answer("print_queue_stats", {
      pending: 1,
      failed: 2,
      done: 3,
      unprinted_items: 0,
      at_printer: 1,
      last_error: "ZPL-Direktdruck fehlgeschlagen: lp: Destination \"Zebra\" is not accepting jobs. Drucker eingeschaltet und im System eingerichtet?",
      printer_wait: "Drucker pausiert",
    });
    const before = world.bridge.count("print_queue_stats");
    fireEvent.click(screen.getByRole("button", { name: "Testetikett drucken" }));
    await waitFor(() => expect(banner()).toBe("Testetikett in die Druckqueue gestellt — es wird gleich gedruckt."));
    expect(world.bridge.count("print_test_label")).toBe(1);
    expect(world.bridge.count("print_queue_stats")).toBe(before);
    await act(() => vi.advanceTimersByTimeAsync(2_500));
    await waitFor(() => expect(screen.getByTestId("queue-line").textContent).toContain("2 fehlgeschlagen"));
    // The job's own reason, and why the job at the printer waits.
    expect(screen.getByTestId("queue-line").textContent).toContain(
      '1 am Drucker (Drucker pausiert) · Letzter Fehler: ZPL-Direktdruck fehlgeschlagen: lp: Destination "Zebra" is not accepting jobs. Drucker eingeschaltet und im System eingerichtet?',
    );
    expect(screen.getByRole("button", { name: "Fehlgeschlagene verwerfen" })).toBeTruthy();
  });
});

describe("numbers typed by the seller", () => {
  it.each([
    ["7,5", 7.5],
    ["19", 19],
    ["", 0],
    ["19 %", null],
    ["1,2,3", null],
    ["abc", null],
  ])("reads %j as %j", (text, value) => expect(readDecimal(text)).toBe(value));

  it("refuses a tax rate that is no number and saves nothing; 7,5 goes out as 7.5", async () => {
    const { user, go } = open("Belege");
    await go();
    world.bridge.answer("save_document_settings", (args: Record<string, unknown>) => args.settings);
    const rate = await screen.findByRole("textbox", { name: "Steuersatz" });
    expect((rate as HTMLInputElement).value).toBe("19");
    await user.clear(rate);
    await user.type(rate, "19 %");
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toContain("„19 %“ ist keine Zahl"));
    expect(world.bridge.count("save_document_settings")).toBe(0);

    await user.clear(rate);
    await user.type(rate, "7,5");
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toBe("Beleg-Einstellungen gespeichert."));
    expect(world.bridge.callsOf("save_document_settings")[0].settings).toMatchObject({ tax_rate_percent: 7.5 });
    expect((rate as HTMLInputElement).value).toBe("7,5");
  });

  it("refuses a box dimension that is no number; a comma reads as the decimal point", async () => {
    const { user, go } = open("Versand");
    await go();
    world.bridge.answer("save_package_size", (args: Record<string, unknown>) => [{ ...(args.size as object), id: 1 }]);
    await user.type(screen.getByRole("textbox", { name: "Name" }), "Klein");
    await user.type(screen.getByRole("textbox", { name: "L cm" }), "25,5");
    await user.type(screen.getByRole("textbox", { name: "B cm" }), "zehn");
    await user.type(screen.getByRole("textbox", { name: "H cm" }), "10");
    await user.type(screen.getByRole("textbox", { name: "max kg" }), "2");
    await user.click(screen.getByRole("button", { name: "Karton hinzufügen" }));
    await waitFor(() => expect(banner()).toBe("Breite: „zehn“ ist keine Zahl."));
    expect(world.bridge.count("save_package_size")).toBe(0);

    await user.clear(screen.getByRole("textbox", { name: "B cm" }));
    await user.type(screen.getByRole("textbox", { name: "B cm" }), "17");
    await user.click(screen.getByRole("button", { name: "Karton hinzufügen" }));
    await waitFor(() => expect(banner()).toBe("Karton angelegt."));
    expect(world.bridge.callsOf("save_package_size")[0].size).toEqual({
      id: null,
      name: "Klein",
      length_cm: 25.5,
      width_cm: 17,
      height_cm: 10,
      max_weight_kg: 2,
      carrier: null,
      service: null,
      active: true,
    });
    expect(screen.getByRole("cell", { name: "25.5 × 17 × 10" })).toBeTruthy();
  });
});

describe("secrets", () => {
  it("are masked, never prefilled and sent only when typed", async () => {
    const { user, go } = open("Versand");
    await waitFor(() => expect(world.bridge.count("ebay_get_status")).toBe(1));
    world.bridge.answer("save_sync_settings", (args: Record<string, unknown>) => ({ ...sync, ...(args.settings as object) }));
    world.bridge.answer("ebay_save_config", null);
    const token = (await screen.findByLabelText("Betreiber-Token")) as HTMLInputElement;
    const cert = screen.getByLabelText("Cert ID") as HTMLInputElement;
    await waitFor(() => expect(token.placeholder).toBe("••••••••"));
    for (const field of [token, cert]) {
      expect(field.type).toBe("password");
      expect(field.getAttribute("autocomplete")).toBe("off");
      expect(field.value).toBe("");
    }
    const syncSection = screen.getByRole("region", { name: "Abgleich & Push" });
    await user.click(within(syncSection).getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toBe("Abgleich-Einstellungen gespeichert."));
    expect(world.bridge.callsOf("save_sync_settings")[0].settings).toEqual({
      trigger_mode: "poll",
      interval_active_secs: 20,
      interval_idle_secs: 600,
    });
    await user.type(token, "geheim");
    await user.click(within(syncSection).getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(world.bridge.count("save_sync_settings")).toBe(2));
    expect(world.bridge.callsOf("save_sync_settings")[1].settings).toMatchObject({ relay_token: "geheim" });
    await waitFor(() => expect(token.value).toBe(""));

    await user.type(screen.getByRole("textbox", { name: "App ID (Client ID) — optional, Standard: Parvello" }), "app");
    await user.type(screen.getByRole("textbox", { name: "RuName — optional, Standard: Parvello" }), "ru");
    await user.click(screen.getByRole("button", { name: "Konfiguration speichern" }));
    await waitFor(() => expect(world.bridge.count("ebay_save_config")).toBe(1));
    expect(world.bridge.callsOf("ebay_save_config")[0]).toEqual({
      env: "production",
      clientId: "app",
      ruName: "ru",
      relayUrl: "https://relay.example",
    });

    // A stored Sendcloud secret: saving the public key alone leaves the secret out.
    await go();
    world.bridge.answer("sendcloud_save_keys", { public_key: "pk2", secret_stored: true, validated_at: null });
    const secret = screen.getByLabelText("Secret Key") as HTMLInputElement;
    expect(secret.type).toBe("password");
    expect(secret.placeholder).toBe("Secret Key ist hinterlegt — nur zum Ändern");
    expect(screen.getByTestId("sendcloud-status").textContent).toBe("Status: Zugang gespeichert, noch nicht geprüft.");
    const sendcloud = screen.getByRole("region", { name: "Versand (Sendcloud)" });
    await user.click(within(sendcloud).getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(world.bridge.count("sendcloud_save_keys")).toBe(1));
    expect(world.bridge.callsOf("sendcloud_save_keys")[0]).toEqual({ publicKey: "pk" });
  });
});

describe("eBay", () => {
  it("shows the sign-in link's QR as an image and copies the link inside the click", async () => {
    const { user } = open();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    world.bridge.answer("ebay_auth_link", { url: "https://relay.example/s/abc", svg: "<svg/>", valid_minutes: 10 });
    await user.click(await screen.findByRole("button", { name: "Anmeldung auf einem anderen Gerät …" }));
    const image = (await screen.findByRole("img", { name: "QR-Code der Anmeldung" })) as HTMLImageElement;
    expect(image.src.startsWith("data:image/svg+xml")).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Link kopieren" }));
    expect(writeText).toHaveBeenCalledWith("https://relay.example/s/abc");
    await waitFor(() => expect(banner()).toBe("Link kopiert — z. B. per WhatsApp an den Kontoinhaber schicken."));

    world.bridge.answer("ebay_get_status", { ...ebay, connected: true, account_name: "anna", last_sync_at: null });
    world.bridge.emit("ebay-connected");
    await waitFor(() => expect(screen.getByText("Verbunden: anna (EBAY_DE)")).toBeTruthy());
    expect(screen.queryByTestId("auth-link")).toBeNull();
    expect(banner()).toBe("eBay-Konto verbunden! Der Abgleich startet automatisch.");
    expect(world.shell.dataChanged).toHaveBeenCalled();
  });

  it("tells in mock mode the same connected state as the sidebar, without a sign-in to end", async () => {
    open("eBay", { ...ebay, connected: true, account_name: "Mock-Server", mock_enabled: true, mock_base: "http://127.0.0.1:8089" });
    await waitFor(() => expect(screen.getByText("Verbunden: Mock-Server (EBAY_DE)")).toBeTruthy());
    expect(screen.getByTestId("ebay-mock-note").textContent).toContain("http://127.0.0.1:8089");
    expect(screen.queryByRole("button", { name: "Trennen" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Bei eBay anmelden …" })).toBeNull();
  });

  it("gives every field of the sign-in form a visible caption and the environment select its own width", async () => {
    open("eBay");
    const appId = await screen.findByRole("textbox", { name: "App ID (Client ID) — optional, Standard: Parvello" });
    expect(appId.closest("label")!.textContent).toBe("App ID (Client ID)");
    const env = screen.getByRole("combobox", { name: "Umgebung" });
    expect(env.closest(".field-row")).not.toBeNull();
    expect(env.closest("label")!.textContent).toContain("Umgebung");
    expect(screen.getByLabelText("Cert ID").closest("label")!.textContent).toBe("Cert ID");
  });

  it("shows a refused sign-in and offers the sign-in again instead of the connected state", async () => {
    open("eBay", { ...ebay, connected: true, account_name: "anna", sign_in_refused: true });
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(SIGN_IN_REFUSED_SECTION);
    expect(screen.getByRole("button", { name: "Bei eBay anmelden …" })).toBeTruthy();
    expect(screen.queryByText("Verbunden: anna (EBAY_DE)")).toBeNull();
  });

  it("warns 14 days before the sign-in's refresh token ends", async () => {
    const now = new Date("2026-12-17T10:00:00Z");
    const connected = { ...ebay, connected: true, account_name: "anna" };
    expect(refreshEndingText({ ...connected, refresh_token_expires_at: "2027-01-01 09:00:00" }, now)).toBeNull();
    expect(refreshEndingText({ ...connected, refresh_token_expires_at: "2026-12-30 09:00:00" }, now)).toBe(
      "Die eBay-Anmeldung läuft am 30.12.2026 ab — bitte vorher trennen und neu bei eBay anmelden, sonst kommen danach keine Verkäufe mehr an.",
    );
    expect(refreshEndingText({ ...connected, refresh_token_expires_at: "2026-12-16 09:00:00" }, now)).toBe(
      "Die eBay-Anmeldung ist am 16.12.2026 abgelaufen — bitte trennen und neu bei eBay anmelden.",
    );
    expect(refreshEndingText({ ...connected, refresh_token_expires_at: null }, now)).toBeNull();

    const soon = new Date(Date.now() + 3 * 24 * 3600 * 1000).toISOString();
    open("eBay", { ...connected, refresh_token_expires_at: soon });
    const warning = await screen.findByText(/^Die eBay-Anmeldung läuft am /);
    expect(warning.getAttribute("role")).toBe("status");
  });

  it("holds the busy flag while synchronising and clears it after a failure", async () => {
    const { user } = open("eBay", { ...ebay, connected: true, account_name: "anna" });
    const settle = world.bridge.deferOnce("sync_now");
    const button = await screen.findByRole("button", { name: "Jetzt synchronisieren" });
    await user.click(button);
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Trennen" }) as HTMLButtonElement).disabled).toBe(true);
    act(() => settle.reject("eBay nicht erreichbar"));
    await waitFor(() => expect(banner()).toBe("eBay nicht erreichbar"));
    expect((button as HTMLButtonElement).disabled).toBe(false);
  });

  it("tests push only with push chosen, then reads the sync settings again 1,500 ms later", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    open("eBay");
    world.bridge.answer("push_test", "Testereignis gesendet.");
    const button = (await screen.findByRole("button", { name: "Push testen" })) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    const trigger = screen.getByRole("combobox", { name: "Auslöser" });
    await waitFor(() => expect((trigger as HTMLSelectElement).value).toBe("poll"));
    fireEvent.change(trigger, { target: { value: "push" } });
    await waitFor(() => expect(button.disabled).toBe(false));
    world.bridge.answer("get_sync_settings", { ...sync, push_state: "connected", push_last_event_at: "2026-05-01 10:00:00" });
    fireEvent.click(button);
    await waitFor(() => expect(banner()).toBe("Testereignis gesendet."));
    expect(world.bridge.count("get_sync_settings")).toBe(1);
    await act(() => vi.advanceTimersByTimeAsync(1_500));
    await waitFor(() => expect(world.bridge.count("get_sync_settings")).toBe(2));
    await waitFor(() =>
      expect(screen.getByText(/letztes Ereignis 2026-05-01 10:00:00 UTC/).textContent).toBe(
        "Push: verbunden · letztes Ereignis 2026-05-01 10:00:00 UTC",
      ),
    );
  });

  it("the wizard button emits the page event; a failed load keeps the loading text", async () => {
    world.bridge.reject("get_sync_settings", "Datenbank gesperrt");
    render(<SettingsDialog initialCategory="ebay" dataChanged={world.shell.dataChanged} />);
    const heard = vi.fn();
    const stop = await listen("open-onboarding", heard);
    fireEvent.click(screen.getByRole("button", { name: "Einrichtungsassistent" }));
    expect(heard).toHaveBeenCalledOnce();
    stop();
    await waitFor(() => expect(world.bridge.count("get_sync_settings")).toBe(1));
    expect(screen.getByText("Abgleich-Einstellungen werden geladen …")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the dialog frame", () => {
  it("always opens at eBay, closes on Esc from a text field, and not on a press that ends over the backdrop", async () => {
    open();
    cleanup();
    const { Shell } = await import("../shell/Shell");
    render(<Shell />);
    const user = userEvent.setup();
    const gear = await screen.findByRole("button", { name: "Einstellungen" });
    await user.click(gear);
    const categories = screen.getByRole("navigation", { name: "Kategorien" });
    await user.click(within(categories).getByRole("button", { name: /^Belege/ }));
    expect(within(screen.getByRole("dialog")).getByRole("heading", { name: "Belege" })).toBeTruthy();
    await user.click(screen.getByRole("button", { name: "Einstellungen schließen" }));
    await user.click(gear);
    const reopened = screen.getByRole("dialog", { name: "Einstellungen" });
    expect(within(reopened).getByRole("heading", { name: "eBay" })).toBeTruthy();
    expect(within(reopened).getByRole("button", { name: /^eBay/ }).getAttribute("aria-current")).toBe("page");

    const dialog = screen.getByRole("dialog", { name: "Einstellungen" });
    fireEvent.mouseDown(within(dialog).getByRole("heading", { name: "eBay" }));
    fireEvent.mouseUp(screen.getByTestId("settings-backdrop"));
    fireEvent.click(screen.getByTestId("settings-backdrop"));
    expect(screen.getByRole("dialog")).toBeTruthy();

    await user.click(await screen.findByRole("textbox", { name: "RuName — optional, Standard: Parvello" }));
    await user.keyboard("ab{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a category switch clears the notice", async () => {
    const { user } = open("eBay");
    world.bridge.answer("save_sync_settings", (args: Record<string, unknown>) => ({ ...sync, ...(args.settings as object) }));
    const section = await screen.findByRole("region", { name: "Abgleich & Push" });
    await user.click(await within(section).findByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toBe("Abgleich-Einstellungen gespeichert."));
    await user.click(screen.getByRole("button", { name: /^Versand/ }));
    expect(banner()).toBeUndefined();
  });
});

describe("buttons enable as the form allows", () => {
  it("Konfiguration speichern needs both client ID and RuName", async () => {
    const { user } = open("eBay");
    const save = (await screen.findByRole("button", { name: "Konfiguration speichern" })) as HTMLButtonElement;
    const clientId = screen.getByRole("textbox", { name: "App ID (Client ID) — optional, Standard: Parvello" });
    const ruName = screen.getByRole("textbox", { name: "RuName — optional, Standard: Parvello" });
    const cases: [string, string, boolean][] = [
      ["", "", true],
      ["app", "", true],
      ["app", "  ", true],
      ["", "ru", true],
      ["app", "ru", false],
    ];
    for (const [id, ru, disabled] of cases) {
      await user.clear(clientId);
      if (id) await user.type(clientId, id);
      await user.clear(ruName);
      if (ru) await user.type(ruName, ru);
      expect(save.disabled, `${JSON.stringify(id)} / ${JSON.stringify(ru)}`).toBe(disabled);
    }
  });

  it("a cleared interval goes out as 0 and the core's message shows", async () => {
    const { user } = open("eBay");
    world.bridge.reject("save_sync_settings", "Das aktive Intervall muss zwischen 5 und 3600 Sekunden liegen.");
    const active = (await screen.findByRole("textbox", { name: "Intervall aktiv" })) as HTMLInputElement;
    await waitFor(() => expect(active.value).toBe("20"));
    await user.clear(active);
    const section = screen.getByRole("region", { name: "Abgleich & Push" });
    await user.click(within(section).getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(banner()).toBe("Das aktive Intervall muss zwischen 5 und 3600 Sekunden liegen."));
    expect(world.bridge.callsOf("save_sync_settings")[0].settings).toMatchObject({ interval_active_secs: 0 });
    expect(world.bridge.callsOf("log_frontend")).toContainEqual({
      level: "error",
      message: "Das aktive Intervall muss zwischen 5 und 3600 Sekunden liegen.",
    });
  });

  it("Push testen stays off for every trigger but push, also when push was saved", async () => {
    const { user } = open("eBay");
    world.bridge.answer("get_sync_settings", { ...sync, trigger_mode: "push" });
    cleanup();
    render(<SettingsDialog initialCategory="ebay" dataChanged={world.shell.dataChanged} />);
    const trigger = (await screen.findByRole("combobox", { name: "Auslöser" })) as HTMLSelectElement;
    await waitFor(() => expect(trigger.value).toBe("push"));
    const button = screen.getByRole("button", { name: "Push testen" }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
    for (const mode of ["poll", "batch", "manual"]) {
      await user.selectOptions(trigger, mode);
      expect(button.disabled, mode).toBe(true);
    }
  });

  it("Sendcloud: saving needs a public key and a secret (typed or stored); checking needs saved keys", async () => {
    const { user, go } = open("Versand");
    world.bridge.answer("sendcloud_get_status", { public_key: null, secret_stored: false, validated_at: null });
    cleanup();
    render(<SettingsDialog initialCategory="ebay" dataChanged={world.shell.dataChanged} />);
    await go();
    const section = await screen.findByRole("region", { name: "Versand (Sendcloud)" });
    const save = within(section).getByRole("button", { name: "Speichern" }) as HTMLButtonElement;
    const check = within(section).getByRole("button", { name: "Verbindung prüfen" }) as HTMLButtonElement;
    await waitFor(() => expect(screen.getByTestId("sendcloud-status").textContent).toBe("Status: Zugang unvollständig."));
    expect([save.disabled, check.disabled]).toEqual([true, true]);
    await user.type(screen.getByRole("textbox", { name: "Public Key" }), "pk");
    expect(save.disabled).toBe(true);
    await user.type(screen.getByLabelText("Secret Key"), "sk");
    expect([save.disabled, check.disabled]).toEqual([false, true]);
    world.bridge.answer("sendcloud_save_keys", { public_key: "pk", secret_stored: true, validated_at: null });
    await user.click(save);
    await waitFor(() => expect(check.disabled).toBe(false));
    expect(screen.getByTestId("sendcloud-status").textContent).toBe("Status: Zugang gespeichert, noch nicht geprüft.");
    world.bridge.answer("sendcloud_validate", { public_key: "pk", secret_stored: true, validated_at: "2026-05-01 10:00:00" });
    await user.click(check);
    await waitFor(() =>
      expect(screen.getByTestId("sendcloud-status").textContent).toBe("Status: Verbindung geprüft (01.05.26, 12:00)."),
    );
    expect(banner()).toBe("Sendcloud-Verbindung funktioniert — Versandoptionen sind abrufbar.");
  });
});
