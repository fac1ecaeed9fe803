// Filled in at build time by vite.config.ts from the CMake cache.
declare const __PARLEYWICK_SETTINGS__: {
  WEB_API_BASE: string;
  ACCOUNTS_PAGE: string;
  BACKEND_PROJECT_BASE: string;
  BACKEND_ANON_KEY: string;
};

export const WEB_API_BASE: string = __PARLEYWICK_SETTINGS__.WEB_API_BASE;
export const ACCOUNTS_PAGE: string = __PARLEYWICK_SETTINGS__.ACCOUNTS_PAGE;
export const BACKEND_PROJECT_BASE: string = __PARLEYWICK_SETTINGS__.BACKEND_PROJECT_BASE;
export const BACKEND_ANON_KEY: string = __PARLEYWICK_SETTINGS__.BACKEND_ANON_KEY;
