/// <reference types="vitest/config" />
import { fileURLToPath, URL } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  // Deep links (/dashboard/...) load index.html, so assets must resolve from the root.
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The shell's web view is Chromium 102 based; keep scripts and styles within what it runs.
    target: "chrome102",
    cssTarget: "chrome102",
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1500,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    globals: true,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
  },
});
