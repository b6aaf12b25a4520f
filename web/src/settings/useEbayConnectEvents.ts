import { useEffect, useRef } from "react";
import { listen } from "../bridge";

// A sign-in on another device or through the relay ends with one of the core's events;
// the latest handlers are called, so callers need not memoise them.
export function useEbayConnectEvents(onConnected: () => void, onFailed: (text: string) => void) {
  const latest = useRef({ onConnected, onFailed });
  latest.current = { onConnected, onFailed };
  useEffect(() => {
    let stops: (() => void)[] = [];
    let alive = true;
    void Promise.all([
      listen("ebay-connected", () => latest.current.onConnected()),
      listen<string>("ebay-connect-failed", ({ payload }) => latest.current.onFailed(payload ?? "")),
    ]).then((s) => (alive ? (stops = s) : s.forEach((stop) => stop())));
    return () => {
      alive = false;
      stops.forEach((stop) => stop());
    };
  }, []);
}
