export { api, checkForUpdate, getVersion, installUpdate, progressTracker, UPDATE_CHECK_TIMEOUT_MS } from "./client";
export type { Api, LogLevel, ProgressCallback, UpdateCheck } from "./client";
export { operations } from "./operations";
export type * from "./records";
export { PRODUCT_SERVICE_BASE } from "./endpoints";
