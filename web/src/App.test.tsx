import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { installShell, removeShell } from "./test/fakeBridge";

// The result element is replaced when the answer arrives, so look it up afresh.
async function settledResult() {
  await waitFor(() => expect(screen.getByTestId("command-result").dataset.state).not.toBe("loading"));
  return screen.getByTestId("command-result");
}

afterEach(() => {
  cleanup();
  removeShell();
});

describe("App", () => {
  it("asks for the last five log lines on load and shows them", async () => {
    const lines = ["2026-12-16 09:00:00 INFO start", "2026-12-16 09:00:01 INFO Fenster geöffnet"];
    const post = installShell(async () => JSON.stringify(lines));
    render(<App />);

    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Parvello");
    const result = await settledResult();
    expect(result.dataset.state).toBe("ok");
    expect(result.textContent).toBe(lines.join("\n"));
    expect(post).toHaveBeenCalledExactlyOnceWith({ cmd: "recent_log", args: { lines: 5 } });
  });

  it("says so when there are no log lines yet", async () => {
    installShell(async () => "[]");
    render(<App />);
    expect((await settledResult()).textContent).toBe("Noch keine Protokollzeilen.");
  });

  it("shows the German error text unchanged when the command fails", async () => {
    const text = "Schlüsselbund nicht verfügbar: Zugriff verweigert — bitte entsperren";
    installShell(() => Promise.reject(new Error(text)));
    render(<App />);

    const result = await settledResult();
    expect(result.dataset.state).toBe("error");
    expect(result.getAttribute("role")).toBe("alert");
    expect(result.textContent).toBe(text);
  });

  it("shows a loading text until the answer arrives", () => {
    installShell(() => new Promise(() => {}));
    render(<App />);
    const result = screen.getByTestId("command-result");
    expect(result.dataset.state).toBe("loading");
    expect(result.textContent).toBe("Wird geladen …");
  });
});
