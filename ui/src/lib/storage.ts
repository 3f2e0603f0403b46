// Local storage of the page, wrapped so that a storage failure reads as absent and a failed
// write is dropped; callers never see a storage error.

/** The message library's locale key: one of the nine locale codes. */
export const LOCALE_KEY = "i18nextLng";
export const DEBUG_KEY = "tovalin-debug";
export const CONTROL_PANEL_SESSION_KEY = "tovalin:control-panel-session";
export const DATA_REFRESH_AT_KEY = "tovalin-desktop-data-refresh-at";
export const DISMISSED_ANNOUNCEMENTS_KEY = "tovalin.dismissedAnnouncementIds";

export function catalogActionsKey(userId: string, petId: string): string {
  return `tovalin:catalog-actions:${userId}:${petId}`;
}

/** The subset of `Storage` the pages use; tests pass their own. */
export type StorageLike = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function defaultStorage(): StorageLike | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string, storage: StorageLike | null = defaultStorage()): string | null {
  try {
    return storage ? storage.getItem(key) : null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string, storage: StorageLike | null = defaultStorage()): void {
  try {
    storage?.setItem(key, value);
  } catch {
    // full or refused: the value simply is not kept
  }
}

export function removeStored(key: string, storage: StorageLike | null = defaultStorage()): void {
  try {
    storage?.removeItem(key);
  } catch {
    // ignored like every other storage failure
  }
}
