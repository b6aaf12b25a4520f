// One descriptor per command: its name and its argument keys in the order of the
// operation's parameters, each with the kind of value the core reads. The operation's
// TypeScript signature is derived from the descriptor, so the two cannot drift apart.
import type {
  Address,
  DocumentSettings,
  PackageSize,
  ParcelInput,
  PrintSettings,
  SyncSettingsInput,
} from "./records";

// What each argument kind is on the page's side.
export interface KindTypes {
  text: string;
  integer: number;
  count: number;
  number: number;
  boolean: boolean;
  texts: string[];
  printSettings: PrintSettings;
  documentSettings: DocumentSettings;
  syncSettings: SyncSettingsInput;
  address: Address;
  packageSize: PackageSize;
  parcel: ParcelInput;
}

/** A kind with "?" may be left out (undefined) or sent as null; the core reads both as none. */
export type Kind = keyof KindTypes | `${keyof KindTypes}?`;
export type ArgSpec = readonly [key: string, kind: Kind];

/**
 * How the operation's parameters become the argument object:
 * - "positional": one parameter per key, in order;
 * - "object": one object parameter sent unchanged;
 * - "kindThenObject": the first key as a parameter, then an object whose keys are sent as filled.
 */
export type Form = "positional" | "object" | "kindThenObject";

export interface Descriptor<R = unknown, A extends readonly ArgSpec[] = readonly ArgSpec[], F extends Form = Form> {
  command: string;
  args: A;
  form: F;
  /** Phantom: the type of the answer. */
  readonly answer?: R;
}

type ValueOf<K> = K extends `${infer B extends keyof KindTypes}?`
  ? KindTypes[B] | null | undefined
  : K extends keyof KindTypes
    ? KindTypes[K]
    : never;

type IsOptional<K> = K extends `${string}?` ? true : false;
type AllOptional<A> = A extends readonly [readonly [string, infer K], ...infer Rest]
  ? IsOptional<K> extends true
    ? AllOptional<Rest>
    : false
  : true;

// Parameters in key order; an optional key becomes an optional parameter only when
// every key after it is optional too.
export type Params<A> = A extends readonly [readonly [string, infer K], ...infer Rest]
  ? AllOptional<A> extends true
    ? [value?: ValueOf<K>, ...Params<Rest>]
    : [value: ValueOf<K>, ...Params<Rest>]
  : [];

type Entry<A> = A extends readonly (infer E)[] ? E : never;
type KeyIf<S, Optional extends boolean> = S extends readonly [infer N extends string, infer K]
  ? IsOptional<K> extends Optional
    ? N
    : never
  : never;
type KindOf<S> = S extends readonly [string, infer K] ? ValueOf<K> : never;

// The object form: required keys as required properties, optional ones as optional.
export type ArgObject<A> = { [S in Entry<A> as KeyIf<S, false>]: KindOf<S> } & {
  [S in Entry<A> as KeyIf<S, true>]?: KindOf<S>;
};

type RestOf<A> = A extends readonly [unknown, ...infer Rest] ? Rest : [];
type FirstKind<A> = A extends readonly [readonly [string, infer K], ...unknown[]] ? K : never;

export type Operation<D> =
  D extends Descriptor<infer R, infer A, infer F>
    ? F extends "object"
      ? (args: ArgObject<A>) => Promise<R>
      : F extends "kindThenObject"
        ? (first: ValueOf<FirstKind<A>>, rest: ArgObject<RestOf<A>>) => Promise<R>
        : (...args: Params<A>) => Promise<R>
    : never;

// d<Answer>()("command", [["key", "kind"], …]) — the answer type first, the rest inferred.
export function d<R>() {
  return <const A extends readonly ArgSpec[] = readonly []>(command: string, args: A = [] as unknown as A) =>
    ({ command, args, form: "positional" }) as Descriptor<R, A, "positional">;
}
export function objectForm<R>() {
  return <const A extends readonly ArgSpec[]>(command: string, args: A) =>
    ({ command, args, form: "object" }) as Descriptor<R, A, "object">;
}
export function kindThenObjectForm<R>() {
  return <const A extends readonly ArgSpec[]>(command: string, args: A) =>
    ({ command, args, form: "kindThenObject" }) as Descriptor<R, A, "kindThenObject">;
}

/** Whether the core reads the key as optional. */
export function isOptional(kind: Kind): boolean {
  return kind.endsWith("?");
}

// The argument object a call sends: keys the caller left undefined are left out.
export function argumentsOf(descriptor: Descriptor, params: readonly unknown[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const put = (key: string, value: unknown) => {
    if (value !== undefined) out[key] = value;
  };
  if (descriptor.form === "object") {
    Object.entries((params[0] ?? {}) as object).forEach(([k, v]) => put(k, v));
  } else if (descriptor.form === "kindThenObject") {
    put(descriptor.args[0][0], params[0]);
    Object.entries((params[1] ?? {}) as object).forEach(([k, v]) => put(k, v));
  } else {
    descriptor.args.forEach(([key], i) => put(key, params[i]));
  }
  return out;
}
