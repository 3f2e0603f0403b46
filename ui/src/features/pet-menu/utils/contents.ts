// The menu's contents for a pet: the eight basic actions (learned or not), the learned catalog
// actions once every basic clip is there, and whether hide-and-seek can be played.
import { t } from "@/lib/i18n";
import {
  BASIC_CLIP_KEYS,
  EXTENDED_CATALOG_ACTIONS,
  HIDE_SEEK_CLIP_KEY,
  HIDE_SEEK_FRAME_COUNT,
  RESERVED_KEYS,
  isCatalogActionKey,
  normalizeClipKey,
} from "@/lib/clipKeys";
import type { LocaleCode } from "@/lib/locale";
import type { CatalogActionsReply } from "@/types";
import type { MenuClip } from "@/features/pet-menu/api";

export const MAX_ITEM_COUNT = 20;

/** Catalog actions with a built-in label of their own. */
const BUILT_IN_LABELS: ReadonlySet<string> = new Set(EXTENDED_CATALOG_ACTIONS);

export interface BasicAction {
  clipKey: string;
  learned: boolean;
  label: string;
}

export interface MenuContents {
  petId: string;
  selectionRevision: number;
  basics: BasicAction[];
  extended: Array<{ clipKey: string; label: string }>;
  hideSeekReady: boolean;
}

export const emptyContents = (): MenuContents => ({
  petId: "",
  selectionRevision: -1,
  basics: [],
  extended: [],
  hideSeekReady: false,
});

interface Definition {
  key: string;
  labels?: { en?: unknown; zh?: unknown };
}

function definitionsOf(cache: CatalogActionsReply | null | undefined): Definition[] {
  const actions = cache && Array.isArray(cache.actions) ? cache.actions : [];
  return actions.filter(
    (a): a is Definition => typeof a === "object" && a !== null && typeof (a as { key?: unknown }).key === "string",
  );
}

function catalogLabel(key: string, def: Definition | undefined, locale: LocaleCode): string {
  if (!def) return key;
  if (BUILT_IN_LABELS.has(key)) return t(`catalog_action_${key}`, {}, locale);
  const label = locale === "zh" ? def.labels?.zh : def.labels?.en;
  return typeof label === "string" && label !== "" ? label : key;
}

export function buildContents(
  petId: string,
  selectionRevision: number,
  clips: readonly MenuClip[],
  cache: CatalogActionsReply | null | undefined,
  locale: LocaleCode,
): MenuContents {
  const frameCount = new Map<string, number>();
  for (const clip of clips) {
    if (typeof clip?.clipKey !== "string") continue;
    frameCount.set(normalizeClipKey(clip.clipKey), Array.isArray(clip.frames) ? clip.frames.length : 0);
  }
  const basics = BASIC_CLIP_KEYS.map((clipKey) => ({
    clipKey,
    learned: frameCount.has(clipKey),
    label: t(`menu_action_${clipKey}`, {}, locale),
  }));
  const allBasics = [...RESERVED_KEYS].every((k) => frameCount.has(k));
  const extended: MenuContents["extended"] = [];
  if (allBasics) {
    const defs = definitionsOf(cache).map((d) => ({ ...d, key: normalizeClipKey(d.key) }));
    const learned = [...frameCount].filter(([k, n]) => isCatalogActionKey(k) && n > 0).map(([k]) => k);
    const order = new Map<string, number>();
    defs.forEach((d, i) => !order.has(d.key) && order.set(d.key, i));
    const collator = new Intl.Collator(locale);
    learned.sort((a, b) => {
      const ia = order.get(a);
      const ib = order.get(b);
      if (ia !== undefined && ib !== undefined) return ia - ib;
      if (ia !== undefined) return -1;
      if (ib !== undefined) return 1;
      return collator.compare(a, b);
    });
    for (const key of learned)
      extended.push({
        clipKey: key,
        label: catalogLabel(
          key,
          defs.find((d) => d.key === key),
          locale,
        ),
      });
  }
  return {
    petId,
    selectionRevision,
    basics,
    extended,
    hideSeekReady: frameCount.get(HIDE_SEEK_CLIP_KEY) === HIDE_SEEK_FRAME_COUNT,
  };
}

/** The number of action rows the menu window is sized for (0 when there are none). */
export function itemCount(c: MenuContents): number {
  if (c.basics.length === 0 && c.extended.length === 0) return 0;
  const extra = c.extended.length > 0 ? c.extended.length + 1 : 0;
  return Math.min(MAX_ITEM_COUNT, c.basics.length + extra);
}
