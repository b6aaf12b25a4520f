import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Banner, Button, EmptyState, Pill, SequenceChip, SvgPicture, Wordmark } from ".";
import { urlIn } from "./Banner";

afterEach(cleanup);

describe("building blocks", () => {
  it("shows an empty state with its title, hint and content", () => {
    render(
      <EmptyState title="Noch keine Bestellungen" hint="Sobald verkauft wird, erscheinen sie hier.">
        <Button variant="primary">Testdaten anlegen</Button>
      </EmptyState>,
    );
    expect(screen.getByRole("heading", { name: "Noch keine Bestellungen" })).toBeTruthy();
    expect(screen.getByText("Sobald verkauft wird, erscheinen sie hier.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Testdaten anlegen" }).className).toContain("btn-primary");
  });

  it.each([
    [7, "md", "#007"],
    [1234, "lg", "#1234"],
    [null, "md", "#–––"],
  ] as const)("shows sequence number %j as %j chip %j", (no, size, text) => {
    render(<SequenceChip no={no} size={size} />);
    const chip = screen.getByText(text);
    expect(chip.className).toBe(`sequence-chip sequence-chip-${size}`);
  });

  it("announces an error banner as alert and closes a notice by its ✕", async () => {
    const close = vi.fn();
    render(
      <>
        <Banner tone="error">Datenbankfehler: voll</Banner>
        <Banner tone="success" onClose={close}>
          Gespeichert.
        </Banner>
      </>,
    );
    expect(screen.getByRole("alert").textContent).toBe("Datenbankfehler: voll");
    await userEvent.click(screen.getByRole("button", { name: "Meldung schließen" }));
    expect(close).toHaveBeenCalledOnce();
  });

  it.each([
    ["Relay nicht erreichbar (https://relay.example.de/v1/events?tenant=abc): Zeitüberschreitung.", "https://relay.example.de/v1/events?tenant=abc"],
    ["Seite öffnen: http://127.0.0.1:8080/scan/„x“.", "http://127.0.0.1:8080/scan/"],
    ["Steht unter https://parvello.de.", "https://parvello.de"],
    ["Kein Link hier.", null],
  ])("finds the address in %j", (text, url) => {
    expect(urlIn(text)).toBe(url);
  });

  it("offers an address in a banner's message for copying, and lets the message wrap and be selected", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const url = `https://relay.example.de/${"x".repeat(300)}`;
    render(<Banner tone="error">{`Relay nicht erreichbar (${url})`}</Banner>);
    const banner = screen.getByRole("alert");
    expect(banner.className).toContain("banner");
    await userEvent.click(screen.getByRole("button", { name: "Adresse kopieren" }));
    expect(writeText).toHaveBeenCalledWith(url);
    expect(await screen.findByRole("button", { name: "Adresse kopiert ✓" })).toBeTruthy();
  });

  it("marks the active pill as pressed", () => {
    render(
      <>
        <Pill active onClick={() => {}}>
          Alle
        </Pill>
        <Pill active={false} onClick={() => {}}>
          Offen
        </Pill>
      </>,
    );
    expect(screen.getByRole("button", { name: "Alle" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Offen" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("writes the wordmark in two colours", () => {
    render(<Wordmark />);
    expect(screen.getByRole("heading", { name: "Parvello" })).toBeTruthy();
    expect(screen.getByText("Par").className).toContain("text-fog-100");
    expect(screen.getByText("vello").className).toContain("text-amber-500");
  });

  it("shows an SVG from the core as a picture, never as markup", () => {
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"><script>alert(1)</script><rect width="1" height="1"/></svg>';
    const { container } = render(<SvgPicture svg={svg} alt="QR-Code zum Anmelden" />);
    const img = screen.getByRole("img", { name: "QR-Code zum Anmelden" }) as HTMLImageElement;
    expect(img.src.startsWith("data:image/svg+xml;charset=utf-8,")).toBe(true);
    expect(decodeURIComponent(img.src.slice(img.src.indexOf(",") + 1))).toBe(svg);
    expect(container.querySelector("svg, script")).toBeNull();
  });
});
