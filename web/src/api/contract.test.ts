import { describe, expect, it } from "vitest";
import { isOptional, type Descriptor, type Kind } from "./descriptor";
import { PRODUCT_SERVICE_BASE } from "./endpoints";
import { operations } from "./operations";
import { recordKeyLists } from "./records";

// The client against the core: the core's command table and answer records, dumped by
// the program contract_dump (ctest runs it first and passes its path). A missing dump
// fails the test; it never skips.
declare const process: { env: Record<string, string | undefined> };

interface DumpedArg {
  key: string;
  type: string;
  optional: boolean;
}
interface Dump {
  commands: { name: string; args: DumpedArg[]; runs: "sync" | "async" }[];
  records: Record<string, string[]>;
  defaults: { relay_url: string };
}

// Commands and records of work that has not reached the core yet. Each entry must go as
// soon as the core has it: the test fails while a pending one is in the dump.
const pendingCommands: string[] = [];
const pendingRecords: string[] = [];

// Which kinds of the client each argument type of the core matches.
const kindsOfType: Record<string, (kind: Kind) => boolean> = {
  Text: (k) => k === "text",
  OptText: (k) => k === "text?",
  Integer: (k) => k === "integer",
  OptInteger: (k) => k === "integer?",
  OptCount: (k) => k === "count?",
  Boolean: (k) => k === "boolean",
  OptBoolean: (k) => k === "boolean?",
  OptNumber: (k) => k === "number?",
  OptTextList: (k) => k === "texts?",
  Record: (k) => !isOptional(k) && !["text", "integer", "count", "number", "boolean", "texts"].includes(k),
};

async function readDump(): Promise<Dump> {
  const path = process.env.PARVELLO_CONTRACT ?? "../build/contract.json";
  const fsModule = "node:fs";
  const fs = (await import(/* @vite-ignore */ fsModule)) as { readFileSync(p: string, enc: "utf8"): string };
  let text: string;
  try {
    text = fs.readFileSync(path, "utf8");
  } catch {
    throw new Error(`Der Vertrag des Kerns fehlt: ${path} (erzeugt von contract_dump, ctest führt es vorher aus)`);
  }
  return JSON.parse(text) as Dump;
}

const descriptors = Object.values(operations) as Descriptor[];

describe("contract with the core", async () => {
  const dump = await readDump();
  const table = new Map(dump.commands.map((c) => [c.name, c]));

  it("names the core's built-in relay as the product's web service", () => {
    expect(PRODUCT_SERVICE_BASE).toBe(dump.defaults.relay_url);
  });

  it("has a descriptor for every command of the table", () => {
    const described = new Set(descriptors.map((d) => d.command));
    expect(dump.commands.map((c) => c.name).filter((name) => !described.has(name))).toEqual([]);
  });

  it("finds every command that is not pending in the table, and no pending one", () => {
    const missing = descriptors.map((d) => d.command).filter((name) => !table.has(name) && !pendingCommands.includes(name));
    expect(missing, "im Kern fehlend").toEqual([]);
    expect(pendingCommands.filter((name) => table.has(name)), "schon im Kern, von der Warteliste streichen").toEqual([]);
  });

  it.each(descriptors.filter((d) => table.has(d.command)).map((d) => [d.command, d] as const))(
    "%s takes the same keys in the same order, with the same types",
    (name, descriptor) => {
      const row = table.get(name)!;
      expect(descriptor.args.map(([key]) => key)).toEqual(row.args.map((a) => a.key));
      descriptor.args.forEach(([key, kind], i) => {
        const arg = row.args[i];
        expect(isOptional(kind), `${key}: optional`).toBe(arg.optional);
        expect(kindsOfType[arg.type]?.(kind), `${key}: ${kind} passt nicht zu ${arg.type}`).toBe(true);
      });
    },
  );

  it("reads every record the core writes with its keys in order, and no pending one", () => {
    const mismatched = Object.entries(recordKeyLists)
      .filter(([name]) => name in dump.records)
      .filter(([name, keys]) => JSON.stringify(keys) !== JSON.stringify(dump.records[name]))
      .map(([name, keys]) => ({ name, client: keys, core: dump.records[name] }));
    expect(mismatched).toEqual([]);
    const missing = Object.keys(recordKeyLists).filter((name) => !(name in dump.records) && !pendingRecords.includes(name));
    expect(missing, "im Kern fehlend").toEqual([]);
    expect(pendingRecords.filter((name) => name in dump.records), "schon im Kern, von der Warteliste streichen").toEqual([]);
    expect(Object.keys(dump.records).filter((name) => !(name in recordKeyLists)), "ohne Gegenstück im Client").toEqual([]);
  });
});
