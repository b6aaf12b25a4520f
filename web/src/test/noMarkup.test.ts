import { describe, expect, it } from "vitest";

// Marketplace and relay texts are always rendered as text, pictures go in as <img>:
// no source file may build markup from a string.
const sources = import.meta.glob(["../**/*.ts", "../**/*.tsx", "!./noMarkup.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

describe("page sources", () => {
  it("never set markup from text", () => {
    expect(Object.keys(sources).length).toBeGreaterThan(10);
    const forbidden = ["inner" + "HTML", "outer" + "HTML", "dangerously" + "SetInnerHTML", "insertAdjacent" + "HTML", "document.write"];
    const hits = Object.entries(sources).flatMap(([path, text]) =>
      forbidden.filter((word) => text.includes(word)).map((word) => `${path}: ${word}`),
    );
    expect(hits).toEqual([]);
  });
});
