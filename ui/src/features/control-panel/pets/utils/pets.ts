// The pets tab's rules: which pets can be used, pages of the grid, the sleep-time field, profile
// dates, basics learned and the dismissed announcements.
import { normalizeClipKey } from "@/lib/clipKeys";
import {
  BASIC_ACTION_KEYS,
  shownName,
  type AdoptionStatus,
  type PetItem,
} from "@/features/control-panel/utils/petItems";
import { creationTime } from "@/features/control-panel/utils/startup";

export const PETS_PER_PAGE = 12;

export const petCreatedAt = creationTime;

export function isUsable(item: PetItem, status: AdoptionStatus): boolean {
  return status === "unlocked" && (item.local !== null || item.playable);
}

export function pageCount(pets: number): number {
  return Math.max(1, Math.ceil(pets / PETS_PER_PAGE));
}

/** The page that holds the pet at `index`. */
export const pageOfIndex = (index: number) => Math.floor(index / PETS_PER_PAGE) + 1;

/** The page buttons: every page up to 7, else 1, a window around the current page and the last. */
export function listedPages(current: number, count: number): (number | "…")[] {
  if (count <= 7) return Array.from({ length: count }, (_, i) => i + 1);
  const from = Math.max(2, Math.min(current - 1, count - 4));
  const to = Math.min(count - 1, Math.max(current + 1, 5));
  const pages = [1];
  for (let p = from; p <= to; p++) pages.push(p);
  pages.push(count);
  const out: (number | "…")[] = [];
  pages.forEach((p, i) => {
    if (i > 0 && p - pages[i - 1] > 1) out.push("…");
    out.push(p);
  });
  return out;
}

export const MIN_SLEEP_SECONDS = 5;
export const MAX_SLEEP_SECONDS = 18_000;

/** The minutes shown for a sleep time, to one decimal. */
export function sleepMinutesText(seconds: number): string {
  return String(Math.round((seconds / 60) * 10) / 10);
}

/** The seconds stored for a committed minutes text; null when the text is not a number. */
export function sleepSecondsOf(text: string): number | null {
  const t = text.trim();
  if (t === "") return null;
  const minutes = Number(t);
  if (!Number.isFinite(minutes)) return null;
  return Math.min(MAX_SLEEP_SECONDS, Math.max(MIN_SLEEP_SECONDS, Math.round(minutes * 60)));
}

const two = (n: number) => String(n).padStart(2, "0");

/** Year-month-day of a time in local time. */
export function dateFieldText(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getFullYear()).padStart(4, "0")}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

/** Local midnight of a "YYYY-MM-DD" text; null for any other form or a day that does not exist. */
export function parseDateField(text: string): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const date = new Date(y, mo - 1, d);
  date.setFullYear(y);
  if (date.getFullYear() !== y || date.getMonth() !== mo - 1 || date.getDate() !== d) return null;
  return date.getTime();
}

export interface ProfileDraft {
  name: string;
  species: "cat" | "dog";
  breed: string;
  sex: "" | "male" | "female";
  since: string;
}

export function profileDraft(item: PetItem, now: number): ProfileDraft {
  const created = creationTime(item);
  const sex = item.sex === "male" || item.sex === "female" ? item.sex : "";
  return {
    name: shownName(item),
    species: item.species === "dog" ? "dog" : "cat",
    breed: (item.breed ?? "").trim(),
    sex,
    since: dateFieldText(created > 0 ? created : now),
  };
}

/** How many of the ten basic actions are among the clip keys. */
export function basicsLearned(clipKeys: readonly string[]): number {
  const have = new Set(clipKeys.map(normalizeClipKey));
  return BASIC_ACTION_KEYS.filter((k) => have.has(k)).length;
}

export const EXTENDED_ANNOUNCEMENT_ID = "extended-catalog-actions-v1";

/** The dismissed announcement ids: a stored JSON array of non-empty texts, else none. */
export function readDismissedIds(stored: string | null): string[] {
  if (stored === null) return [];
  try {
    const value: unknown = JSON.parse(stored);
    if (Array.isArray(value) && value.every((v) => typeof v === "string" && v !== "")) return value as string[];
  } catch {
    // unreadable: nothing dismissed
  }
  return [];
}

export const isDismissed = (id: string, dismissed: readonly string[]) => id.trim() === "" || dismissed.includes(id);
