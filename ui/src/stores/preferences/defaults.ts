// The front-end default preferences and the normalisation every snapshot passes before use.
import type { Preferences } from "@/types";
import { WEB_ORIGIN } from "@/config";

export const defaultPreferences: Readonly<Preferences> = Object.freeze({
  locale: "",
  scale: 0.8,
  sleepAfterSeconds: 300,
  sleepUnit: "minutes",
  companionChatterEnabled: false,
  reminderSoundEnabled: true,
  launchAtLogin: false,
  uiTheme: "cute",
  warmReminderRules: [],
  activePetId: "",
  windowX: 120,
  windowY: 120,
  searchEngine: "google",
  customSearchUrl: "",
  searchOpenMethod: "system",
  searchOpenApp: "",
  screenshotShortcut: "CommandOrControl+Shift+S",
  tasks: [],
  customizationUrl: `${WEB_ORIGIN}/contact`,
  petDisplayNames: {},
  devPetRegionOverlay: false,
  petVisible: true,
  clickThrough: false,
  typingCompanionEnabled: true,
});

export const SCALE_MIN = 0.5;
export const SCALE_MAX = 1.5;
export const SLEEP_MIN_SECONDS = 5;
export const SLEEP_MAX_SECONDS = 18000;

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

/** Snaps to the 0.02 grid, two decimals, within 0.5 … 1.5; a non-number keeps the default. */
export function normalizeScale(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  if (!Number.isFinite(n)) return defaultPreferences.scale;
  const snapped = Math.round(Math.round(n / 0.02) * 0.02 * 100) / 100;
  return clamp(snapped, SCALE_MIN, SCALE_MAX);
}

export function normalizeSleepSeconds(value: unknown): number {
  const n = typeof value === "number" ? value : Number.NaN;
  if (!Number.isFinite(n)) return SLEEP_MIN_SECONDS;
  return clamp(Math.round(n), SLEEP_MIN_SECONDS, SLEEP_MAX_SECONDS);
}

/** Normalises a snapshot; every other field stays as received. */
export function normalizePreferences(prefs: Preferences): Preferences {
  return {
    ...prefs,
    scale: normalizeScale(prefs.scale),
    sleepAfterSeconds: normalizeSleepSeconds(prefs.sleepAfterSeconds),
    sleepUnit: "minutes",
  };
}
