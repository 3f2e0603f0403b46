// The interface language: which of the nine codes a preference selects, the document's
// language tag, and the stored locale that every message lookup reads.
import { LOCALE_KEY, readStored, writeStored, type StorageLike } from "./storage";

export const LOCALES = [
  { code: "en", tag: "en", name: "English" },
  { code: "zh", tag: "zh-CN", name: "简体中文" },
  { code: "ja", tag: "ja-JP", name: "日本語" },
  { code: "ko", tag: "ko-KR", name: "한국어" },
  { code: "es", tag: "es", name: "Español" },
  { code: "pt", tag: "pt-BR", name: "Português (Brasil)" },
  { code: "de", tag: "de", name: "Deutsch" },
  { code: "fr", tag: "fr", name: "Français" },
  { code: "it", tag: "it", name: "Italiano" },
] as const;

export type LocaleCode = (typeof LOCALES)[number]["code"];

const CODES: readonly string[] = LOCALES.map((l) => l.code);

/** The supported code that a language value names ("pt-BR", "pt_PT" → "pt"), or null. */
export function supportedCode(value: string | null | undefined): LocaleCode | null {
  if (!value) return null;
  const base = value.split(/[-_]/, 1)[0].toLowerCase();
  return CODES.includes(base) ? (base as LocaleCode) : null;
}

export function languageTag(code: LocaleCode): string {
  return LOCALES.find((l) => l.code === code)!.tag;
}

/** The preference first, then the browser's languages in order, then English. */
export function resolveLocale(preference: string, browserLanguages: readonly string[]): LocaleCode {
  const fromPref = supportedCode(preference);
  if (fromPref) return fromPref;
  for (const lang of browserLanguages) {
    const code = supportedCode(lang);
    if (code) return code;
  }
  return "en";
}

/** The locale every message lookup uses: the stored code when it is one of ours, else English. */
export function messageLocale(storage?: StorageLike | null): LocaleCode {
  const stored = readStored(LOCALE_KEY, storage);
  return stored && CODES.includes(stored.toLowerCase()) ? (stored.toLowerCase() as LocaleCode) : "en";
}

export interface LocaleEnv {
  storage?: StorageLike | null;
  languages: readonly string[];
  setDocumentLang(tag: string): void;
  reload(): void;
}

function browserEnv(): LocaleEnv {
  return {
    languages: typeof navigator === "undefined" ? [] : (navigator.languages ?? [navigator.language]),
    // Set only on a change: even the same value again restyles the whole document.
    setDocumentLang: (tag) => {
      if (document.documentElement.getAttribute("lang") !== tag) document.documentElement.setAttribute("lang", tag);
    },
    reload: () => window.location.reload(),
  };
}

let reloadRequested = false;
let holds = 0;
let heldReload: { env: LocaleEnv; from: LocaleCode } | null = null;

/**
 * Holds back the reload a locale change causes until the returned release runs (a language
 * write must settle first: a reload would drop writes still queued). On release the page
 * reloads only when the stored locale still differs from the one it was held at.
 */
export function holdLocaleReload(): () => void {
  holds++;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds--;
    if (holds > 0 || !heldReload) return;
    const { env, from } = heldReload;
    heldReload = null;
    if (messageLocale(env.storage) !== from && !reloadRequested) {
      reloadRequested = true;
      env.reload();
    }
  };
}

/**
 * Applies the locale of a preferences snapshot. The page reloads when the code differs from the
 * one messages were shown in, but only when the new code really reads back from storage and at
 * most once per page load: a page whose storage refuses writes would otherwise reload forever.
 * Returns the code in use.
 */
export function applyLocale(preference: string, env: LocaleEnv = browserEnv()): LocaleCode {
  const code = resolveLocale(preference, env.languages);
  env.setDocumentLang(languageTag(code));
  const previous = messageLocale(env.storage);
  writeStored(LOCALE_KEY, code, env.storage);
  if (code !== previous && !reloadRequested && messageLocale(env.storage) === code) {
    if (holds > 0) {
      heldReload ??= { env, from: previous };
    } else {
      reloadRequested = true;
      env.reload();
    }
  }
  return code;
}

/** Test hook: module state starts fresh on every page load; tests emulate that. */
export function resetLocaleReloadGuard(): void {
  reloadRequested = false;
  holds = 0;
  heldReload = null;
}

/** The browser's preferred languages, in order. */
export function browserLanguages(): readonly string[] {
  return typeof navigator === "undefined" ? [] : (navigator.languages ?? [navigator.language]);
}
