// Build-time settings of the pages, fixed by the environment of `vite build`
// (TOVALIN_SENTRY_DSN, TOVALIN_WEB_ORIGIN, TOVALIN_FREE_PET_ID).

declare const __TOVALIN_SENTRY_DSN__: string;
declare const __TOVALIN_WEB_ORIGIN__: string;
declare const __TOVALIN_FREE_PET_ID__: string;

/** The maker's web origin (site links, the customisation page). */
export const WEB_ORIGIN: string =
  typeof __TOVALIN_WEB_ORIGIN__ === "string" ? __TOVALIN_WEB_ORIGIN__ : "https://tovalin.app";

/** The browser crash reporter's DSN; empty means crash reporting is off and nothing is sent. */
export const SENTRY_DSN: string = typeof __TOVALIN_SENTRY_DSN__ === "string" ? __TOVALIN_SENTRY_DSN__ : "";

export const APP_RELEASE = "tovalin-desktop@2.3.5";

/** The built-in free pet: public even when no pet list names it (none when not set). */
export const BUILT_IN_FREE_PET_IDS: readonly string[] =
  typeof __TOVALIN_FREE_PET_ID__ === "string" && __TOVALIN_FREE_PET_ID__ !== "" ? [__TOVALIN_FREE_PET_ID__] : [];
