// The care tab's rules: which reminder rules are shown, and how an interval text is read.
import type { LocaleCode } from "@/lib/locale";
import { defaultReminderMessage, defaultReminderRules, isDefaultReminderMessage } from "@/stores/preferences/reminders";
import type { WarmReminderRule } from "@/types";

export const MAX_RULES = 5;
export const MIN_RULES_FOR_DELETE = 4;

/** The stored rules, or the defaults when none are stored; untouched default texts are translated. */
export function shownRules(stored: readonly WarmReminderRule[], locale: LocaleCode): WarmReminderRule[] {
  if (stored.length === 0) return defaultReminderRules(locale);
  return stored.map((r) =>
    isDefaultReminderMessage(r.id, r.message)
      ? { ...r, message: defaultReminderMessage(r.id, locale) ?? r.message }
      : r,
  );
}

/** The minutes an interval text asks for (rounded, 1 … 1440), or null to leave the value alone. */
export function parseInterval(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text.trim());
  if (!Number.isFinite(n)) return null;
  return Math.min(1440, Math.max(1, Math.round(n)));
}

export function newRule(nowMs: number): WarmReminderRule {
  return { id: `custom-${nowMs}`, enabled: true, minutes: 30, message: "" };
}
