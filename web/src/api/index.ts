export {
  api,
  checkForUpdate,
  getVersion,
  installUpdate,
  progressTracker,
  restartNow,
  UPDATE_CHECK_TIMEOUT_MS,
} from "./client";
export type { Api, LogLevel, ProgressCallback, RestartWaitingCallback, UpdateCheck } from "./client";
export { operations } from "./operations";
export type * from "./records";
export { PRODUCT_SERVICE_BASE } from "./endpoints";
