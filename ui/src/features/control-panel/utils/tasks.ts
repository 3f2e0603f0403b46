// The tasks tab's rules: the next full hour, due texts, list order, submitting the form, and
// the picker's day grid.
import type { PetTask } from "@/types";
import type { TaskDraft } from "@/features/control-panel/stores/session";

/** The local hour after T's hour: 10:00:00.000 gives 11:00. */
export function nextFullHour(t: number): number {
  const d = new Date(t);
  d.setMinutes(0, 0, 0);
  d.setHours(d.getHours() + 1);
  return d.getTime();
}

const two = (n: number) => String(n).padStart(2, "0");

export const timeText = (ms: number) => {
  const d = new Date(ms);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
};

// One formatter per language: building one costs far more than formatting with it.
const shortDateFormats = new Map<string, Intl.DateTimeFormat>();

/** Short month name and day in the interface language, then the 24-hour time. */
export function shortDueText(ms: number, languageTag: string): string {
  let format = shortDateFormats.get(languageTag);
  if (!format) {
    format = new Intl.DateTimeFormat(languageTag, { month: "short", day: "numeric" });
    shortDateFormats.set(languageTag, format);
  }
  return `${format.format(new Date(ms))} ${timeText(ms)}`;
}

export function longDateTimeText(ms: number, languageTag: string): string {
  const date = new Date(ms).toLocaleDateString(languageTag, { year: "numeric", month: "long", day: "numeric" });
  return `${date} ${timeText(ms)}`;
}

/** The tasks shown: not done first, newest first within each part; done ones hidden on request. */
export function visibleTasks(tasks: readonly PetTask[], hideDone: boolean): PetTask[] {
  return tasks
    .filter((t) => !hideDone || !t.done)
    .sort((a, b) => Number(a.done) - Number(b.done) || b.createdAtMs - a.createdAtMs);
}

/** The task list after submitting the draft, or null when there is nothing to submit. */
export function submitDraft(tasks: readonly PetTask[], draft: TaskDraft, now: number): PetTask[] | null {
  const title = draft.title.trim();
  if (title === "") return null;
  const fields = {
    title,
    note: draft.note.trim(),
    enabled: draft.remind,
    dueAtMs: draft.remind ? draft.dueAtMs || nextFullHour(now) : 0,
  };
  if (draft.editingId !== null && tasks.some((t) => t.id === draft.editingId)) {
    return tasks.map((t) => (t.id === draft.editingId ? { ...t, ...fields } : t));
  }
  return [...tasks, { id: `task-${now}`, done: false, createdAtMs: now, ...fields }];
}

/** The day grid of a month, Monday first: null for an empty cell, else the day number. */
export function monthGrid(year: number, month: number): (number | null)[] {
  const lead = (new Date(year, month, 1).getDay() + 6) % 7;
  const days = new Date(year, month + 1, 0).getDate();
  const cells: (number | null)[] = [...Array<null>(lead).fill(null)];
  for (let d = 1; d <= days; d++) cells.push(d);
  while (cells.length % 7 !== 0) cells.push(null);
  return cells;
}
