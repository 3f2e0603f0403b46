// Warm reminders and task alerts as plain functions: the rules in effect for a language, which
// rule or task is due, and the texts and ids they speak. The pet page's alert unit calls these
// once per frame with the monotonic time (rules) and the wall time (tasks).
import { t } from "@/lib/i18n";
import { LOCALES, type LocaleCode } from "@/lib/locale";
import type { PetTask, WarmReminderRule } from "@/types";

export const MAX_RULES = 5;
export const DEFAULT_MINUTES = 25;
export const ALERT_DURATION_MS = 10_000;
const RULE_EMOJI = ["🚶", "💧", "👀", "🌱", "💫"];

const DEFAULT_RULES: Array<{ id: string; enabled: boolean; minutes: number; key: string }> = [
  { id: "move", enabled: true, minutes: 25, key: "dialogue_warm_move" },
  { id: "water", enabled: false, minutes: 45, key: "dialogue_warm_water" },
  { id: "eyes", enabled: false, minutes: 60, key: "dialogue_warm_eyes" },
];

export function defaultRules(locale: LocaleCode): WarmReminderRule[] {
  return DEFAULT_RULES.map((r) => ({
    id: r.id,
    enabled: r.enabled,
    minutes: r.minutes,
    message: t(r.key, {}, locale),
  }));
}

/**
 * The rules in effect: the defaults when none are stored; otherwise the stored ones, where a
 * default rule whose text is still a default text of any language speaks the current language's.
 */
export function effectiveRules(stored: readonly WarmReminderRule[], locale: LocaleCode): WarmReminderRule[] {
  if (stored.length === 0) return defaultRules(locale);
  return stored.map((rule) => {
    const def = DEFAULT_RULES.find((d) => d.id === rule.id);
    if (!def) return rule;
    const untouched = LOCALES.some((l) => t(def.key, {}, l.code) === rule.message);
    return untouched ? { ...rule, message: t(def.key, {}, locale) } : rule;
  });
}

const PICTOGRAPHIC = /^\p{Extended_Pictographic}/u;

/** The first five rules with ids, whole positive minutes and an emoji in front of every text. */
export function normalizeRules(rules: readonly WarmReminderRule[]): WarmReminderRule[] {
  return rules.slice(0, MAX_RULES).map((rule, i) => {
    const id = typeof rule.id === "string" && rule.id !== "" ? rule.id : `reminder-${i + 1}`;
    const m = Number(rule.minutes);
    const minutes = Number.isFinite(m) && m > 0 ? Math.round(m) : DEFAULT_MINUTES;
    const text = String(rule.message ?? "").trim();
    const message = PICTOGRAPHIC.test(text) ? text : `${RULE_EMOJI[i % RULE_EMOJI.length]} ${text}`;
    return { id, enabled: rule.enabled === true, minutes, message };
  });
}

/**
 * The first enabled rule whose interval has passed since its last firing (or since `startedAt`
 * when it never fired). Times are monotonic ms.
 */
export function dueRule(
  rules: readonly WarmReminderRule[],
  lastFired: ReadonlyMap<string, number>,
  startedAt: number,
  now: number,
): WarmReminderRule | null {
  for (const rule of rules) {
    if (!rule.enabled) continue;
    const since = lastFired.get(rule.id) ?? startedAt;
    if (now - since >= rule.minutes * 60_000) return rule;
  }
  return null;
}

export const taskKey = (task: PetTask) => `${task.id}:${task.dueAtMs}`;

/** The first task in list order that is on, not done, due by `wallNow` and not yet alerted. */
export function dueTask(tasks: readonly PetTask[], alerted: ReadonlySet<string>, wallNow: number): PetTask | null {
  for (const task of tasks) {
    if (!task.enabled || task.done) continue;
    if (!(task.dueAtMs > 0 && task.dueAtMs <= wallNow)) continue;
    if (!alerted.has(taskKey(task))) return task;
  }
  return null;
}

export function taskSpeech(task: PetTask, locale: LocaleCode): { id: string; text: string } {
  return {
    id: `task-${task.id}-${task.dueAtMs}`,
    text: t("tasks_reminder_speech", { title: task.title }, locale),
  };
}

/** The language's start-up greetings: English keeps to its first five. */
export function startupGreetings(locale: LocaleCode): string[] {
  const count = locale === "en" ? 5 : 20;
  const out: string[] = [];
  for (let i = 1; i <= count; i++) {
    const key = `dialogue_startup_${String(i).padStart(2, "0")}`;
    const text = t(key, {}, locale);
    if (text && text !== key) out.push(text);
  }
  return out;
}

export const CLICK_LINES: Record<"click" | "doubleClick", Array<{ id: string; key: string }>> = {
  click: [
    { id: "click-1", key: "dialogue_click_01" },
    { id: "click-2", key: "dialogue_click_02" },
  ],
  doubleClick: [
    { id: "doubleClick-1", key: "dialogue_double_click_01" },
    { id: "doubleClick-2", key: "dialogue_double_click_02" },
  ],
};
