// The pet items both tabs show: the library's pets with the user's names, the adoption status,
// avatars and the ten basic actions.
import { petGroup, type MergedPet } from "./startup";

/** A pet of the library as the tab shows it: the merged item with the user's name for it. */
export type PetItem = MergedPet;

export type AdoptionStatus = "locked" | "unlocked";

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

export const PET_NAME_MAX = 40;
