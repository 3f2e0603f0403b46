// Clip keys as every page compares them: the basic actions, the reserved keys and the shape of
// a catalog action's key.

/** Basic idle clips, in the order the page lists them everywhere. */
export const BASIC_CLIP_KEYS = [
  "sit_idle",
  "lick_paw",
  "look_around",
  "sleep_loop",
  "scratch",
  "happy_squint",
  "tongue_boop",
  "tease",
] as const;
export const TYPING_CLIP_KEY = "typing";
export const HIDE_SEEK_CLIP_KEY = "hide_seek";
export const SIT_IDLE = "sit_idle";
export const SLEEP_LOOP = "sleep_loop";
export const HIDE_SEEK_FRAME_COUNT = 9;

export const BASIC_SET: ReadonlySet<string> = new Set(BASIC_CLIP_KEYS);
export const RESERVED_KEYS: ReadonlySet<string> = new Set([...BASIC_CLIP_KEYS, TYPING_CLIP_KEY, HIDE_SEEK_CLIP_KEY]);
const CATALOG_KEY = /^[a-z][a-z0-9_]*$/;

export function isBasicClipKey(key: string): boolean {
  return BASIC_SET.has(key);
}

/** Keys are compared trimmed and lower-cased; "sit" is the old name of `sit_idle`. */
export function normalizeClipKey(key: string): string {
  const k = key.trim().toLowerCase();
  return k === "sit" ? SIT_IDLE : k;
}

export function isSitKey(key: string): boolean {
  return key === "sit" || key.startsWith("sit_");
}

export function isCatalogActionKey(key: string): boolean {
  const k = normalizeClipKey(key);
  return CATALOG_KEY.test(k) && !RESERVED_KEYS.has(k);
}

/** The extended catalog actions: each has a built-in label (`catalog_action_<key>`). */
export const EXTENDED_CATALOG_ACTIONS = [
  "drink_water",
  "eat_food",
  "play_ball",
  "big_yawn",
  "stretch",
  "head_tilt",
  "wave_paw",
  "turn_around",
  "head_shake",
  "paw_greeting",
  "sniff_flower",
  "watch_butterfly",
  "tap_leaf",
  "watch_feather",
  "touch_bubble",
  "rub_cheek",
  "rest_chin",
  "shake_body",
  "peek_box",
  "tap_wobble_toy",
] as const;
