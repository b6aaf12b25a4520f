import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { EbayStatus, SetupStatus } from "../api";
import { viewWorld } from "../test/actionRunner";
import { finishedSetup } from "../test/fakeBridge";
import { OnboardingWizard } from "./OnboardingWizard";
import { clampStep } from "./wizardModel";

const world = viewWorld();

const fresh: SetupStatus = { ...finishedSetup, onboarding_done: false };
const ebay: EbayStatus = {
  env: "production",
  client_id: "app",
  ru_name: "ru",
  relay_url: null,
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

function show(status: Partial<SetupStatus> = {}) {
  const stored = { ...fresh, ...status };
  world.bridge
    .answer("setup_status", stored)
    .answer("set_onboarding", (args: Record<string, unknown>) => ({
      ...stored,
      onboarding_step: args.step ?? stored.onboarding_step,
      onboarding_done: args.done ?? stored.onboarding_done,
    }))
    .answer("ebay_get_status", ebay)
    .answer("list_printers", ["Brother_QL"])
    .answer("get_print_settings", {
      printer_item_label: "Zebra_alt",
      printer_shipping_label: "",
      printer_packing_list: "HP_weg",
      label_mode: "pdf",
      auto_print_labels: true,
      label_width_mm: 62,
      label_height_mm: 29,
      delivery_note_auto: "off",
      zpl_dpi: 203,
    })
    .answer("sendcloud_get_status", { public_key: "pk", secret_stored: true, validated_at: null });
  const finished = vi.fn();
  const openSettings = vi.fn();
  const user = userEvent.setup();
  render(<OnboardingWizard finished={finished} openSettings={openSettings} />);
  return { user, finished, openSettings };
}

const heading = () => screen.getByRole("heading", { level: 2 }).textContent;

describe("the wizard for keyboard and screen reader", () => {
  it("is a dialog named Einrichtung whose focus starts, and moves with each step, at the step's heading", async () => {
    const { user } = show({ onboarding_step: 2 });
    const dialog = screen.getByRole("dialog", { name: "Einrichtung" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { level: 2, name: "Drucker" })));
    await user.click(screen.getByRole("button", { name: "Weiter" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { level: 2, name: "Versand (Sendcloud)" })));
    expect(dialog.contains(document.activeElement)).toBe(true);
  });
});
const checks = () =>
  within(screen.getByRole("list", { name: "Stand" }))
    .getAllByRole("listitem")
    .map((row) => `${row.getAttribute("data-done") === "true" ? "✓" : "○"} ${row.textContent?.slice(1)}`);
const pill = (name: string) => screen.getByRole("button", { name: new RegExp(`· ${name}$`) });

describe("steps", () => {
  it.each([
    [9, 6],
    [6, 6],
    [3, 3],
    [-2, 0],
    [2.7, 2],
  ])("a stored step %d opens step %d", (stored, shown) => expect(clampStep(stored)).toBe(shown));

  it("opens at the stored step, and paging stores only the step", async () => {
    const { user } = show({ onboarding_step: 9 });
    await waitFor(() => expect(heading()).toBe("Fertig"));
    expect(pill("Fertig").getAttribute("aria-pressed")).toBe("true");
    expect(screen.queryByRole("button", { name: "Weiter" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Zurück" }));
    expect(heading()).toBe("Belege");
    await user.click(pill("Versand"));
    expect(heading()).toBe("Versand (Sendcloud)");
    await user.click(screen.getByRole("button", { name: "Weiter" }));
    expect(world.bridge.callsOf("set_onboarding")).toEqual([{ step: 5 }, { step: 3 }, { step: 4 }]);
  });

  it("shows the loading text until the status arrives", async () => {
    world.bridge.hang("setup_status");
    render(<OnboardingWizard finished={vi.fn()} openSettings={vi.fn()} />);
    expect(screen.getByText("Einrichtung wird geladen …")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Später" })).toBeNull();
  });

  it.each([
    ["stores nothing it cannot read", null],
    ["still closes when storing fails", "Datenbank gesperrt"],
  ])("a failed setup status shows its error and “Später”, which %s", async (_, storeFailure) => {
    world.bridge.reject("setup_status", "Datenbankfehler: kaputt");
    if (storeFailure) world.bridge.reject("set_onboarding", storeFailure);
    else world.bridge.answer("set_onboarding", fresh);
    const finished = vi.fn();
    const user = userEvent.setup();
    render(<OnboardingWizard finished={finished} openSettings={vi.fn()} />);
    expect((await screen.findByRole("alert")).textContent).toBe("Datenbankfehler: kaputt");
    expect(screen.queryByText("Einrichtung wird geladen …")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Später" }));
    await waitFor(() => expect(finished).toHaveBeenCalledOnce());
    // The stored step stays as it is: only the done flag goes out.
    expect(world.bridge.callsOf("set_onboarding")).toEqual([{ done: false }]);
    expect(world.bridge.callsOf("log_frontend")).toContainEqual({ level: "error", message: "Datenbankfehler: kaputt" });
  });

  it.each([
    ["Später", false],
    ["Nicht mehr anzeigen", true],
  ])("“%s” stores the step with done %s and ends; a failure keeps the wizard", async (name, done) => {
    const { user, finished } = show({ onboarding_step: 2 });
    await waitFor(() => expect(heading()).toBe("Drucker"));
    world.bridge.rejectOnce("set_onboarding", "Datenbank gesperrt");
    await user.click(screen.getByRole("button", { name }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Datenbank gesperrt"));
    expect(finished).not.toHaveBeenCalled();
    await user.click(screen.getByRole("button", { name }));
    await waitFor(() => expect(finished).toHaveBeenCalledOnce());
    expect(world.bridge.callsOf("set_onboarding").at(-1)).toEqual({ step: 2, done });
  });

  it("the last step sums up, finishes with done true, and opens the settings storing nothing", async () => {
    const { user, finished, openSettings } = show({
      onboarding_step: 6,
      ebay_connected: true,
      printer_item_label: "Brother_QL",
      label_printed_once: true,
      cartons: 5,
      tax_mode: "regular",
    });
    await waitFor(() => expect(heading()).toBe("Fertig"));
    expect(checks()).toEqual([
      "✓ eBay verbunden",
      "✓ Drucker eingerichtet und getestet",
      "○ Sendcloud geprüft",
      "✓ Kartons angelegt",
      "○ Absender vollständig",
      "✓ Steuermodus für Belege",
    ]);
    await user.click(screen.getByRole("button", { name: "Zu den Einstellungen" }));
    expect(openSettings).toHaveBeenCalledOnce();
    expect(world.bridge.count("set_onboarding")).toBe(0);
    await user.click(screen.getByRole("button", { name: "Einrichtung abschließen" }));
    await waitFor(() => expect(finished).toHaveBeenCalledOnce());
    expect(world.bridge.callsOf("set_onboarding")).toEqual([{ step: 6, done: true }]);
  });
});

describe("eBay step", () => {
  it("a connected account shows only the check rows, and the mock note when the mock is on", async () => {
    show({ onboarding_step: 1, ebay_configured: true, ebay_connected: true, ebay_account: "anna", mock_enabled: true });
    await waitFor(() => expect(heading()).toBe("eBay verbinden"));
    expect(checks()).toEqual(["✓ Zugangsdaten hinterlegt (App ID, Cert ID, RuName)", "✓ Verbunden: anna"]);
    expect(screen.getByText("Entwicklung: Mock-Server ist aktiv, der Abgleich liest lokale Testdaten.")).toBeTruthy();
    expect(screen.queryByRole("textbox")).toBeNull();
    expect(screen.queryByRole("button", { name: "Bei eBay anmelden …" })).toBeNull();
  });

  it("empty Cert ID and relay fields keep the stored ones; the relay field starts at the product's service", async () => {
    const { user } = show({ onboarding_step: 1, ebay_configured: true });
    const relay = (await screen.findByRole("textbox", { name: "Relay-URL (https://…)" })) as HTMLInputElement;
    await waitFor(() => expect(relay.value).toBe("https://relay.parvello.app"));
    const cert = screen.getByLabelText("Cert ID") as HTMLInputElement;
    expect([cert.type, cert.getAttribute("autocomplete"), cert.value, cert.placeholder]).toEqual([
      "password",
      "off",
      "",
      "Cert ID hinterlegt — nur zum Ändern",
    ]);
    world.bridge.answer("ebay_save_config", null);
    await user.clear(relay);
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("eBay-Zugangsdaten gespeichert."));
    expect(world.bridge.callsOf("ebay_save_config")).toEqual([{ env: "production", clientId: "app", ruName: "ru" }]);
    expect(world.bridge.count("setup_status")).toBe(2);

    await user.type(cert, "geheim");
    await user.type(relay, "https://relay.example");
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(world.bridge.count("ebay_save_config")).toBe(2));
    expect(world.bridge.callsOf("ebay_save_config")[1]).toMatchObject({ certId: "geheim", relayUrl: "https://relay.example" });
    await waitFor(() => expect(cert.value).toBe(""));
  });

  it("signs in with a pasted code, and the pushed sign-in closes the link box", async () => {
    const { user } = show({ onboarding_step: 1 });
    world.bridge.answer("ebay_start_auth", null).answer("ebay_connect", { ...ebay, connected: true, account_name: "anna" });
    await user.click(await screen.findByRole("button", { name: "Bei eBay anmelden …" }));
    const codeField = await screen.findByRole("textbox", { name: "Code aus dem Browser" });
    const connect = screen.getByRole("button", { name: "Verbinden" }) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    await user.type(codeField, "  v^1.abc  ");
    await user.click(connect);
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Verbunden: anna."));
    expect(world.bridge.callsOf("ebay_connect")).toEqual([{ code: "v^1.abc" }]);
    expect(screen.queryByRole("textbox", { name: "Code aus dem Browser" })).toBeNull();

    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    world.bridge.answer("ebay_auth_link", { url: "https://relay.example/s/x", svg: "<svg/>", valid_minutes: 10 });
    await user.click(screen.getByRole("button", { name: "Anmeldung auf einem anderen Gerät …" }));
    const box = await screen.findByTestId("auth-link");
    expect(within(box).getByRole("img", { name: "QR-Code der Anmeldung" })).toBeTruthy();
    await user.click(within(box).getByRole("button", { name: "Link kopieren" }));
    expect(writeText).toHaveBeenCalledWith("https://relay.example/s/x");
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Link kopiert."));

    world.bridge.answer("setup_status", { ...fresh, onboarding_step: 1, ebay_connected: true, ebay_account: "anna" });
    act(() => world.bridge.emit("ebay-connected"));
    await waitFor(() => expect(checks()).toContain("✓ Verbunden: anna"));
    expect(screen.queryByTestId("auth-link")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe("eBay-Konto verbunden! Der Abgleich startet automatisch.");
    act(() => world.bridge.emit("ebay-connect-failed", "Anmeldung abgelehnt"));
    expect(screen.getByRole("alert").textContent).toBe("Anmeldung abgelehnt");
  });
});

describe("printer, shipping and document steps", () => {
  it("keeps a stored printer that is gone in both choices; the safety-net printer counts as none", async () => {
    const { user } = show({ onboarding_step: 2, printer_item_label: "Nicht_Vorhanden" });
    const item = (await screen.findByRole("combobox", { name: "Verkaufsetiketten" })) as HTMLSelectElement;
    const a4 = screen.getByRole("combobox", { name: "A4-Drucker (Packlisten, Belege)" }) as HTMLSelectElement;
    expect(item.selectedOptions[0].textContent).toBe("Zebra_alt (nicht gefunden)");
    expect(a4.selectedOptions[0].textContent).toBe("HP_weg (nicht gefunden)");
    expect(checks()).toEqual([
      "○ Etikettendrucker wählenSicherheitsnetz aktiv — Aufträge landen nirgends",
      "○ Ein Etikett wurde erfolgreich gedruckt",
    ]);
    world.bridge.answer("save_print_settings", (args: Record<string, unknown>) => args.settings);
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Druckereinstellungen gespeichert."));
    expect(world.bridge.callsOf("save_print_settings")[0].settings).toMatchObject({
      printer_item_label: "Zebra_alt",
      printer_packing_list: "HP_weg",
      auto_print_labels: true,
    });
    await user.click(pill("Fertig"));
    expect(checks()[1]).toBe("○ Drucker eingerichtet und getestet");
  });

  it("a failing step action shows the core's text and clears the busy flag", async () => {
    const { user } = show({ onboarding_step: 2 });
    const settle = world.bridge.deferOnce("print_test_label");
    const test = (await screen.findByRole("button", { name: "Testetikett drucken" })) as HTMLButtonElement;
    await user.click(test);
    expect(test.disabled).toBe(true);
    act(() => settle.reject("Kein Drucker erreichbar"));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Kein Drucker erreichbar"));
    expect(test.disabled).toBe(false);
  });

  it("shipping: checking needs stored keys, seeding is off as soon as one box exists", async () => {
    show({ onboarding_step: 3, sendcloud_keys: false, cartons: 0 });
    const check = (await screen.findByRole("button", { name: "Verbindung prüfen" })) as HTMLButtonElement;
    const seed = screen.getByRole("button", { name: "Standardkartons anlegen" }) as HTMLButtonElement;
    await waitFor(() => expect((screen.getByRole("textbox", { name: "Public Key" }) as HTMLInputElement).value).toBe("pk"));
    expect([check.disabled, seed.disabled]).toEqual([true, false]);
    world.bridge.answer("seed_package_sizes", [1, 2, 3, 4, 5].map((id) => ({ id })));
    world.bridge.answer("setup_status", { ...fresh, onboarding_step: 3, cartons: 1 });
    await userEvent.click(seed);
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("5 Standardkartons angelegt."));
    await waitFor(() => expect(seed.disabled).toBe(true));
    expect(checks()[2]).toBe("✓ 1 Kartons angelegt");
  });

  it("sender and documents show only once loaded, and save what is edited", async () => {
    world.bridge.answer("get_sender_address", {
      name: "Anna",
      company: "Laden",
      street: "Weg",
      house_number: "1",
      street_extra: "Hinterhaus",
      postal_code: "10115",
      city: "Berlin",
      country_code: "DE",
      email: null,
      phone: null,
    });
    world.bridge.reject("get_document_settings", "Datenbank gesperrt");
    const { user } = show({ onboarding_step: 4 });
    const company = await screen.findByRole("textbox", { name: "Firma" });
    await user.clear(company);
    world.bridge.answer("save_sender_address", (args: Record<string, unknown>) => args.address);
    await user.click(screen.getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("Absenderadresse gespeichert."));
    expect(world.bridge.callsOf("save_sender_address")[0].address).toMatchObject({ company: null, street_extra: "Hinterhaus" });
    await user.click(screen.getByRole("button", { name: "Weiter" }));
    expect(heading()).toBe("Belege");
    expect(screen.queryByRole("button", { name: "Speichern" })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
