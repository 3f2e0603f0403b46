// Clip keys, the clip catalog of a pet and the choice of the next idle clip.
import type { CatalogActionsReply } from "@/types";

export {
  BASIC_CLIP_KEYS,
  HIDE_SEEK_CLIP_KEY,
  HIDE_SEEK_FRAME_COUNT,
  SIT_IDLE,
  SLEEP_LOOP,
  TYPING_CLIP_KEY,
  isBasicClipKey,
  isCatalogActionKey,
  isSitKey,
  normalizeClipKey,
} from "@/lib/clipKeys";
import {
  BASIC_CLIP_KEYS,
  BASIC_SET,
  isBasicClipKey,
  HIDE_SEEK_CLIP_KEY,
  HIDE_SEEK_FRAME_COUNT,
  SIT_IDLE,
  SLEEP_LOOP,
  TYPING_CLIP_KEY,
  isCatalogActionKey,
  isSitKey,
  normalizeClipKey,
} from "@/lib/clipKeys";

export type PoseKey = "sit_straight" | "stand" | "sleep";

/** The pose a basic (or sit) clip starts and ends in; null for clips without a known pair. */
export function posePairOf(key: string): PoseKey | null {
  if (key === SLEEP_LOOP) return "sleep";
  if (BASIC_SET.has(key) || isSitKey(key)) return "sit_straight";
  return null;
}

/** One installed clip as `list_local_action_clips` lists it. */
export interface LocalActionClip {
  clipKey: string;
  format?: string;
  fps: number;
  width: number;
  height: number;
  frames: string[];
  updatedAtMs: number;
  [member: string]: unknown;
}

export interface PlayableClip {
  clipKey: string;
  format: "webp";
  fps: number;
  width: number;
  height: number;
  /** Frame URLs through the asset protocol, with "?v=" so a rebuilt clip loads fresh files. */
  frames: string[];
  version: number;
}

export interface CatalogActionDefinition {
  key: string;
  generation?: { mode?: unknown; firstFramePose?: unknown; [member: string]: unknown } | null;
  [member: string]: unknown;
}

export function toPlayableClip(clip: LocalActionClip, assetUrl: (path: string) => string): PlayableClip {
  const frames = Array.isArray(clip.frames) ? clip.frames : [];
  return {
    clipKey: normalizeClipKey(String(clip.clipKey ?? "")),
    format: "webp",
    fps: clip.fps,
    width: clip.width,
    height: clip.height,
    frames: frames.map((path) => `${assetUrl(String(path))}?v=${clip.updatedAtMs}`),
    version: clip.updatedAtMs,
  };
}

export interface ClipCatalog {
  petId: string | null;
  rawClips: LocalActionClip[];
  clips: PlayableClip[];
  clipMap: Map<string, PlayableClip>;
  typingClip: PlayableClip | null;
  hideSeekClip: PlayableClip | null;
  sitLoopKeys: string[];
  sitLoopCount: number;
  catalogActions: CatalogActionDefinition[];
  loading: boolean;
  error: string | null;
  generation: number;
}

export function emptyCatalog(petId: string | null = null, generation = 0): ClipCatalog {
  return {
    petId,
    rawClips: [],
    clips: [],
    clipMap: new Map(),
    typingClip: null,
    hideSeekClip: null,
    sitLoopKeys: [],
    sitLoopCount: 0,
    catalogActions: [],
    loading: false,
    error: null,
    generation,
  };
}

/** The catalog definitions of a `read_catalog_actions_cache` reply (none when absent). */
export function catalogDefinitionsOf(reply: CatalogActionsReply | null | undefined): CatalogActionDefinition[] {
  const actions = reply && Array.isArray(reply.actions) ? reply.actions : [];
  return actions.filter(
    (a): a is CatalogActionDefinition =>
      typeof a === "object" && a !== null && typeof (a as { key?: unknown }).key === "string",
  );
}

/** Builds the playable part of a catalog from a clip listing. */
export function buildClipCatalog(
  petId: string,
  rawClips: LocalActionClip[],
  catalogActions: CatalogActionDefinition[],
  assetUrl: (path: string) => string,
): Pick<
  ClipCatalog,
  | "petId"
  | "rawClips"
  | "clips"
  | "clipMap"
  | "typingClip"
  | "hideSeekClip"
  | "sitLoopKeys"
  | "sitLoopCount"
  | "catalogActions"
> {
  const byKey = new Map<string, PlayableClip>();
  for (const raw of rawClips) {
    const clip = toPlayableClip(raw, assetUrl);
    byKey.set(clip.clipKey, clip); // a later listing of the same key wins
  }
  const clips = BASIC_CLIP_KEYS.filter((k) => byKey.has(k)).map((k) => byKey.get(k)!);
  const clipMap = new Map<string, PlayableClip>(clips.map((c) => [c.clipKey, c]));
  const catalogKeys = [...byKey.keys()].filter((k) => isCatalogActionKey(k) && byKey.get(k)!.frames.length > 0).sort();
  for (const k of catalogKeys) clipMap.set(k, byKey.get(k)!);
  const typing = byKey.get(TYPING_CLIP_KEY);
  const hideSeek = byKey.get(HIDE_SEEK_CLIP_KEY);
  // Without a sitting clip (missing, or left out of the listing as damaged) the pet rests on its
  // first other basic clip, the one its entrance starts with, instead of not showing at all.
  const sitKeys = clips.map((c) => c.clipKey).filter(isSitKey);
  const sitLoopKeys = sitKeys.length > 0 || clips.length === 0 ? sitKeys : [clips[0].clipKey];
  return {
    petId,
    rawClips,
    clips,
    clipMap,
    typingClip: typing && typing.frames.length > 0 ? typing : null,
    hideSeekClip: hideSeek && hideSeek.frames.length === HIDE_SEEK_FRAME_COUNT ? hideSeek : null,
    sitLoopKeys,
    sitLoopCount: sitLoopKeys.length,
    catalogActions,
  };
}

/** The ordered pool of idle clip keys. */
export function buildIdlePool(clipKeys: Iterable<string>, definitions: CatalogActionDefinition[]): string[] {
  const keys = new Set(clipKeys);
  const paired = [...keys].filter((k) => posePairOf(k) !== null);
  const straight = paired.filter((k) => posePairOf(k) === "sit_straight");
  const chosen = new Set(straight.length > 0 ? straight : paired);
  const pool: string[] = BASIC_CLIP_KEYS.filter((k) => chosen.has(k));
  for (const def of definitions) {
    const gen = def.generation;
    if (!gen || gen.mode !== "first_last_frame_video") continue;
    if (typeof gen.firstFramePose !== "string" || gen.firstFramePose.trim() !== "sit_straight") continue;
    if (keys.has(def.key) && !pool.includes(def.key)) pool.push(def.key);
  }
  return pool;
}

function pickUniform<T>(items: readonly T[], random: () => number): T {
  return items[Math.min(items.length - 1, Math.floor(random() * items.length))];
}

/** Uniformly among the pool without the current clip (the whole pool when nothing else is left). */
export function chooseOtherClip(pool: readonly string[], current: string | null, random: () => number): string | null {
  if (pool.length === 0) return null;
  const others = pool.length > 1 && current !== null ? pool.filter((k) => k !== current) : pool;
  return pickUniform(others.length > 0 ? others : pool, random);
}

/** The next idle clip: `sit_idle` nine times in ten (never twice running when others exist). */
export function chooseNextIdleClip(
  pool: readonly string[],
  current: string | null,
  random: () => number,
): string | null {
  if (pool.length === 0) return null;
  if (pool.includes(SIT_IDLE)) {
    const r = random();
    if (r < 0.9 && !(current === SIT_IDLE && pool.length > 1)) return SIT_IDLE;
  }
  return chooseOtherClip(pool, current, random);
}

/** Entrance candidates: the first sit clip (else the first basic clip), then the other basic clips. */
export function entranceCandidates(clips: readonly PlayableClip[]): string[] {
  const keys = clips.filter((c) => isBasicClipKey(c.clipKey)).map((c) => c.clipKey);
  const first = keys.find(isSitKey) ?? keys[0];
  if (first === undefined) return [];
  return [first, ...keys.filter((k) => k !== first)];
}
