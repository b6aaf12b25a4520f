import { useEffect, useState } from "react";
import { SLOW_AFTER_MS, SLOW_NOTE } from "./shippingModel";

// Spinner and progress text; after five seconds on screen it says the provider is slow.
// The time counts from the first showing, so keep it mounted while its text changes.
export function ProviderWaitIndicator({ text }: { text: string }) {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    const timer = window.setTimeout(() => setSlow(true), SLOW_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, []);
  return (
    <span role="status" aria-live="polite" className="flex min-w-0 items-center gap-2 text-xs text-fog-300">
      <span className="spinner shrink-0" aria-hidden />
      <span>{slow ? text + SLOW_NOTE : text}</span>
    </span>
  );
}
