import { useEffect, useState } from "react";
import { invoke } from "./bridge";
import { Wordmark } from "./ui/Wordmark";

type Outcome =
  | { state: "loading" }
  | { state: "ok"; answer: unknown }
  | { state: "error"; message: string };

function answerText(answer: unknown): string {
  if (Array.isArray(answer) && answer.every((line) => typeof line === "string")) {
    return answer.length === 0 ? "Noch keine Protokollzeilen." : answer.join("\n");
  }
  return JSON.stringify(answer, null, 2);
}

export function App() {
  const [outcome, setOutcome] = useState<Outcome>({ state: "loading" });

  useEffect(() => {
    let current = true;
    invoke("recent_log", { lines: 5 }).then(
      (answer) => current && setOutcome({ state: "ok", answer }),
      (message: unknown) => current && setOutcome({ state: "error", message: String(message) }),
    );
    return () => {
      current = false;
    };
  }, []);

  return (
    <main className="app-background flex h-full flex-col gap-6 overflow-auto p-8">
      <Wordmark />
      <section className="flex flex-col gap-3">
        <h2 className="font-display text-lg font-semibold tracking-wide text-fog-300 uppercase">
          Letzte Protokollzeilen
        </h2>
        {outcome.state === "loading" && (
          <p data-testid="command-result" data-state="loading" className="text-sm text-fog-500">
            Wird geladen …
          </p>
        )}
        {outcome.state === "ok" && (
          <pre
            data-testid="command-result"
            data-state="ok"
            className="overflow-auto rounded-lg border border-ink-line bg-ink-900 p-4 font-mono text-xs whitespace-pre-wrap text-fog-100"
          >
            {answerText(outcome.answer)}
          </pre>
        )}
        {outcome.state === "error" && (
          <p
            data-testid="command-result"
            data-state="error"
            role="alert"
            className="rounded-md border border-warn-500/30 bg-warn-950 px-4 py-3 text-sm text-warn-500"
          >
            {outcome.message}
          </p>
        )}
      </section>
    </main>
  );
}
