import { vi } from "vitest";

// Stands in for the shell's action runner and banners: what a view reported, in order.
export function actionRunner() {
  const notices: string[] = [];
  const errors: string[] = [];
  const reload = vi.fn(async () => {});
  const run = async (action: () => Promise<string | void>) => {
    try {
      const text = await action();
      if (text) notices.push(text);
    } catch (failure) {
      errors.push(String(failure));
    }
  };
  return {
    notices,
    errors,
    reload,
    run,
    notice: (text: string) => void notices.push(text),
    error: (value: unknown) => void errors.push(String(value)),
  };
}
