// Message lookup by key. The nine message tables are the shared `locales/<code>.json`; whatever
// tables exist at build time are bundled. A lookup reads the stored locale each time, so a
// window whose locale key another window changed shows the new language at its next render.
import i18next, { type TOptions } from "i18next";
import { messageLocale, type LocaleCode } from "./locale";

type MessageTable = Record<string, string>;

const tables = import.meta.glob<MessageTable>("../../../locales/*.json", { eager: true, import: "default" });

function resources(): Record<string, { translation: MessageTable }> {
  const out: Record<string, { translation: MessageTable }> = {};
  for (const [path, table] of Object.entries(tables)) {
    const code = /([a-z]{2})\.json$/i.exec(path)?.[1]?.toLowerCase();
    if (code) out[code] = { translation: table };
  }
  return out;
}

const i18n = i18next.createInstance();
void i18n.init({
  resources: resources(),
  lng: "en",
  fallbackLng: "en",
  initAsync: false,
  keySeparator: false,
  nsSeparator: false,
  returnNull: false,
  // Our tables write placeholders as {name}. Texts are rendered by React as text, never as HTML,
  // so no HTML escaping happens here.
  interpolation: { prefix: "{", suffix: "}", escapeValue: false },
});

export type MessageParams = Record<string, string | number>;

/** The text of a message key in the current (or the given) locale, English when missing. */
export function t(key: string, params?: MessageParams, locale?: LocaleCode): string {
  const lng = locale ?? messageLocale();
  return i18n.getFixedT(lng)(key, params as TOptions) as string;
}

/** Locale codes that have a message table in this build. */
export function bundledLocales(): string[] {
  return Object.keys(resources()).sort();
}
