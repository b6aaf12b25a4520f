// The two functions of Node the tests use to collect garbage on demand (the page's own
// types know no Node).
declare module "node:v8" {
  export function setFlagsFromString(flags: string): void;
}
declare module "node:vm" {
  export function runInNewContext(code: string): unknown;
}
