// The pets tab's rules: pet items with the user's names, adoption status, avatars, pages of the
// grid, the sleep-time field, profile dates and the dismissed announcements.
import { normalizeClipKey } from "@/lib/clipKeys";
import { creationTime, petGroup, type MergedPet } from "./startup";

/** A pet of the library as the tab shows it: the merged item with the user's name for it. */
export type PetItem = MergedPet;

export type AdoptionStatus = "locked" | "unlocked";

export const PETS_PER_PAGE = 12;

/** The ten basic actions, in the order they are taught and listed. */
export const BASIC_ACTION_KEYS = [
  "sit_idle",
  "sleep_loop",
  "typing",
  "hide_seek",
  "lick_paw",
  "look_around",
  "scratch",
  "happy_squint",
  "tongue_boop",
  "tease",
] as const;

/** The merged items with `name` replaced by the user's display name when it is not blank. */
export function withDisplayNames(items: readonly MergedPet[], names: Readonly<Record<string, string>>): PetItem[] {
  return items.map((item) => {
    const own = names[item.id];
    return typeof own === "string" && own.trim() !== "" ? { ...item, name: own } : item;
  });
}

export function shownName(item: Pick<PetItem, "id" | "name">): string {
  return item.name.trim() || item.id;
}

export function avatarLetter(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : "?";
}

export const isPublicPet = (item: PetItem) => petGroup(item) > 0;
export const isPremiumPet = (item: PetItem) => petGroup(item) === 2;
/** Public and free: the list's pack says "free", or without a pack the pet is a built-in free one. */
export const isFreePet = (item: PetItem) => petGroup(item) === 1;
export const petCreatedAt = creationTime;

/**
 * The status shown for a pet: locked without a local install, else unlocked; while its clips
 * are not listed yet an installed pet keeps the remembered status, and during a refresh a pet
 * remembered unlocked stays unlocked.
 */
export function adoptionStatus(s: {
  installed: boolean;
  clipsListed: boolean;
  refreshing: boolean;
  remembered: AdoptionStatus | undefined;
}): AdoptionStatus {
  if (s.installed && !s.clipsListed) return s.remembered ?? "unlocked";
  if (!s.installed && s.refreshing && s.remembered === "unlocked") return "unlocked";
  return s.installed ? "unlocked" : "locked";
}

export function isUsable(item: PetItem, status: AdoptionStatus): boolean {
  return status === "unlocked" && (item.local !== null || item.playable);
}

const WEB_URL = /^(https?:\/\/|data:)/i;
const ABSOLUTE_PATH = /^(\/|[A-Za-z]:[\\/])/;

const textOf = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** The picture of a pet, or null when the letter is drawn instead. */
export function avatarFor(item: PetItem, toAsset: (path: string) => string): string | null {
  for (const url of [textOf(item.local?.avatarUrl), textOf(item.listEntry?.avatarUrl)]) {
    if (WEB_URL.test(url)) return url;
  }
  const thumb = textOf(item.local?.thumbnail);
  if (thumb === "") return null;
  if (WEB_URL.test(thumb)) return thumb;
  if (ABSOLUTE_PATH.test(thumb)) return toAsset(thumb);
  const base = textOf(item.local?.assetsBaseUrl);
  if (base !== "") return toAsset(`${base.replace(/\/+$/, "")}/${thumb.replace(/^\/+/, "")}`);
  return toAsset(thumb);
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

export const PET_NAME_MAX = 40;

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
