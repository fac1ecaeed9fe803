import { readFileSync } from "node:fs";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const SETTING_KEYS = ["WEB_API_BASE", "ACCOUNTS_PAGE", "BACKEND_PROJECT_BASE", "BACKEND_ANON_KEY"] as const;

// The CMake build writes the settings file from its cache, so the native side
// and the page share one source of truth; a plain `npm run build` gets empty strings.
function readSettings(): Record<string, string> {
  const file = process.env.PARLEYWICK_UI_SETTINGS;
  const raw: unknown = file ? JSON.parse(readFileSync(file, "utf8")) : {};
  const read = (key: string): string => {
    if (typeof raw !== "object" || raw === null || !Object.prototype.hasOwnProperty.call(raw, key)) return "";
    const value = (raw as Record<string, unknown>)[key];
    return typeof value === "string" ? value : "";
  };
  return Object.fromEntries(SETTING_KEYS.map((key) => [key, read(key)]));
}

export default defineConfig({
  plugins: [react()],
  base: "/",
  publicDir: false,
  define: {
    __PARLEYWICK_SETTINGS__: JSON.stringify(readSettings()),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
  },
  test: {
    environment: "jsdom",
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
