import { readFileSync } from "node:fs";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const SETTING_KEYS = ["WEB_API_BASE", "ACCOUNTS_PAGE", "BACKEND_PROJECT_BASE", "BACKEND_ANON_KEY"] as const;
const FONT_KEYS = ["FONT_STYLESHEET_BASE", "FONT_FILES_ORIGIN"] as const;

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
  return Object.fromEntries([...SETTING_KEYS, ...FONT_KEYS].map((key) => [key, read(key)]));
}

const settings = readSettings();
const pageSettings = Object.fromEntries(SETTING_KEYS.map((key) => [key, settings[key]]));

const escapeAttribute = (text: string) => text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

// The web-font service's hints and stylesheet, in the page's head before the
// script; without a configured service the page uses local fonts or sans-serif.
function webFonts(): Plugin {
  const base = settings.FONT_STYLESHEET_BASE.replace(/\/+$/, "");
  const files = settings.FONT_FILES_ORIGIN;
  const family = "family=Inter:wght@400;500;600&family=Montserrat:wght@600;700&display=swap";
  const tags = base
    ? [
        `<link rel="preconnect" href="${escapeAttribute(base)}" />`,
        files ? `<link rel="preconnect" href="${escapeAttribute(files)}" crossorigin />` : "",
        `<link rel="stylesheet" href="${escapeAttribute(`${base}/css2?${family}`)}" />`,
      ]
        .filter(Boolean)
        .join("\n    ")
    : "";
  return {
    name: "parleywick-web-fonts",
    transformIndexHtml: (html) => html.replace(/[ \t]*<!-- web-fonts -->\n?/, tags ? `    ${tags}\n` : ""),
  };
}

export default defineConfig({
  plugins: [react(), webFonts()],
  base: "/",
  publicDir: false,
  define: {
    __PARLEYWICK_SETTINGS__: JSON.stringify(pageSettings),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // The web view is a current WebKit: no syntax lowering, no module-preload polyfill.
    target: "esnext",
    modulePreload: { polyfill: false },
    // Terser packs the script a few per cent tighter than the default minifier.
    minify: "terser",
    terserOptions: { module: true, ecma: 2020, compress: { passes: 3 }, format: { comments: false } },
    // One stylesheet for the whole window, so a dialog loaded later is styled at once.
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        // Only the page's own script and stylesheet are named index-….
        chunkFileNames: (chunk) => (chunk.name === "index" ? "assets/shared-[hash].js" : "assets/[name]-[hash].js"),
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith(".css"))
            ? "assets/index-[hash][extname]"
            : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./vitest.setup.ts"],
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
