/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

export default defineConfig({
  plugins: [react(), tailwindcss()],
  // The shell serves the build from its own scheme at the root.
  base: "/",
  build: {
    // Fonts must stay files: the page's font faces point at them by name.
    assetsInlineLimit: 0,
  },
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Generous: several builds may share the machine, and a slow first render is no fault.
    testTimeout: 30_000,
    // Times must be read in a zone away from UTC, or a time misread as local passes.
    env: { TZ: "Europe/Berlin" },
  },
});
