// The default warm reminder rules, with their messages in a given interface language.
import { t } from "@/lib/i18n";
import { LOCALES, type LocaleCode } from "@/lib/locale";
import type { WarmReminderRule } from "@/types";

const DEFAULTS = [
  { id: "move", enabled: true, minutes: 25, key: "dialogue_warm_move" },
  { id: "water", enabled: false, minutes: 45, key: "dialogue_warm_water" },
  { id: "eyes", enabled: false, minutes: 60, key: "dialogue_warm_eyes" },
] as const;

export function defaultReminderRules(locale: LocaleCode): WarmReminderRule[] {
  return DEFAULTS.map((d) => ({
    id: d.id,
    enabled: d.enabled,
    minutes: d.minutes,
    message: t(d.key, undefined, locale),
  }));
}

/** The default message of a default rule id in `locale`, or null for any other id. */
export function defaultReminderMessage(id: string, locale: LocaleCode): string | null {
  const d = DEFAULTS.find((x) => x.id === id);
  return d ? t(d.key, undefined, locale) : null;
}

/** Whether `message` is the default text of rule `id` in any of the interface languages. */
export function isDefaultReminderMessage(id: string, message: string): boolean {
  return LOCALES.some((l) => defaultReminderMessage(id, l.code) === message);
}
