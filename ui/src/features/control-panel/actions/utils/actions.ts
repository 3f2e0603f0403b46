// The actions tab's rules: the focus pet, the list of actions and its groups, labels, what a row
// and the preview show for one action (with the generation estimate), whether an action may be
// taught and which poses it needs, the payment hint and the selection a route focus asks for.
import { t } from "@/lib/i18n";
import { messageLocale, type LocaleCode } from "@/lib/locale";
import { EXTENDED_CATALOG_ACTIONS, isCatalogActionKey, isSitKey, normalizeClipKey } from "@/lib/clipKeys";
import { isPaymentRequired } from "@/lib/errorText";
import { edgePlacement } from "@/lib/playback/hideSeekPlacement";
import { SYMBOL_MAX_SHOWN, symbolSetFor, type TypingSymbol } from "@/lib/playback/typingSymbols";
import type { Point, Rect } from "@/types";
import type { ActionState } from "@/stores/library/store";
import type { LearningStep } from "@/features/control-panel/utils/adoption";
import { BASIC_ACTION_KEYS, type PetItem } from "@/features/control-panel/utils/petItems";
import type { LibraryEntry } from "@/features/control-panel/utils/startup";

// ---- the focus pet ----

/** The active pet: the provider's choice, else the preferences' one, when it is in the library. */
export function focusPet(pets: readonly PetItem[], activePetId: string, prefsActivePetId: string): PetItem | null {
  const id = activePetId.trim() || prefsActivePetId.trim();
  return id === "" ? null : (pets.find((p) => p.id === id) ?? null);
}

const trimmed = (v: unknown) => (typeof v === "string" ? v.trim() : "");

/** The installed pet's name, else the user's display name for it, else the item's name. */
export function focusPetName(item: PetItem, displayNames: Readonly<Record<string, string>>): string {
  return trimmed(item.local?.name) || trimmed(displayNames[item.id]) || item.name;
}

export function focusListEntry(item: PetItem, entries: readonly LibraryEntry[]): LibraryEntry | null {
  return item.listEntry ?? entries.find((e) => e.id === item.id) ?? null;
}

export function poseKeys(entry: LibraryEntry | null): string[] {
  if (!entry || !Array.isArray(entry.poses)) return [];
  return entry.poses.map((p) => (p && typeof p.poseKey === "string" ? p.poseKey : "")).filter((k) => k !== "");
}

export const needsAdoption = (item: PetItem | null) => item !== null && item.local === null;

/** The catalog is read for a private pet of the account (signed in, or its offline session). */
export const catalogReadable = (entry: LibraryEntry | null, userId: string | null) =>
  userId !== null && entry?.isPrivate === true;

// ---- catalog definitions ----

export interface CatalogDefinition {
  key: string;
  credits: number | null;
  labels: Record<string, string>;
  generation: { mode?: string; firstFramePose?: string; lastFramePose?: string; identityReference?: string };
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

/** The usable definitions of a catalog reply: those with a catalog key (anything else is dropped). */
export function catalogDefinitions(actions: unknown): CatalogDefinition[] {
  if (!Array.isArray(actions)) return [];
  const out: CatalogDefinition[] = [];
  for (const a of actions) {
    if (!isObject(a) || typeof a.key !== "string" || !isCatalogActionKey(a.key)) continue;
    const labels: Record<string, string> = {};
    if (isObject(a.labels)) for (const [k, v] of Object.entries(a.labels)) if (typeof v === "string") labels[k] = v;
    const g = isObject(a.generation) ? a.generation : {};
    const text = (v: unknown) => (typeof v === "string" ? v : undefined);
    out.push({
      key: normalizeClipKey(a.key),
      credits: typeof a.credits === "number" && Number.isFinite(a.credits) ? a.credits : null,
      labels,
      generation: {
        mode: text(g.mode),
        firstFramePose: text(g.firstFramePose),
        lastFramePose: text(g.lastFramePose),
        identityReference: text(g.identityReference),
      },
    });
  }
  return out;
}

// ---- the list and its groups ----

export interface ListInputs {
  clipKeys: readonly string[];
  stateKeys: readonly string[];
  catalog: readonly CatalogDefinition[];
}

export function allBasicsInstalled(clipKeys: readonly string[]): boolean {
  const have = new Set(clipKeys.map(normalizeClipKey));
  return BASIC_ACTION_KEYS.every((k) => have.has(k));
}

/** The ten basics, then (once all ten are installed) the catalog keys and the pet's own catalog keys. */
export function actionList({ clipKeys, stateKeys, catalog }: ListInputs): string[] {
  const keys: string[] = [...BASIC_ACTION_KEYS];
  if (!allBasicsInstalled(clipKeys)) return keys;
  const seen = new Set(keys);
  const add = (key: string) => {
    const k = normalizeClipKey(key);
    if (!isCatalogActionKey(k) || seen.has(k)) return;
    seen.add(k);
    keys.push(k);
  };
  catalog.forEach((d) => add(d.key));
  clipKeys.forEach(add);
  stateKeys.forEach(add);
  return keys;
}

export interface ActionGroup {
  id: "basic" | "extended" | "other";
  title: string;
  keys: string[];
}

export interface OwnershipInputs {
  clipKeys: readonly string[];
  states: Readonly<Record<string, ActionState | undefined>>;
  entry: LibraryEntry | null;
  sourceKeys: readonly string[];
}

const filled = (v: unknown) => typeof v === "string" && v.trim() !== "";

/** The pet owns an extended action already: installed, learned, with media, or with a local source. */
export function hasExtendedAction(keys: readonly string[], o: OwnershipInputs): boolean {
  const clips = new Set(o.clipKeys.map(normalizeClipKey));
  const sources = new Set(o.sourceKeys.map(normalizeClipKey));
  return keys.some((key) => {
    if (!isCatalogActionKey(key)) return false;
    const s = o.states[key];
    const listed = o.entry?.actions?.find((a) => normalizeClipKey(a.actionKey ?? "") === key);
    return (
      clips.has(key) ||
      s?.phase === "ready" ||
      filled(s?.rawUrl) ||
      filled(s?.playablePath) ||
      filled(listed?.rawVideoUrl) ||
      filled(listed?.playableZipUrl) ||
      sources.has(key)
    );
  });
}

/** The sum of the catalog's credits, negative ones counting 0. */
export const creditSum = (catalog: readonly CatalogDefinition[]) =>
  catalog.reduce((sum, d) => sum + Math.max(0, d.credits ?? 0), 0);

export function actionGroups(
  keys: readonly string[],
  catalog: readonly CatalogDefinition[],
  owned: OwnershipInputs,
  locale?: LocaleCode,
): ActionGroup[] {
  const basics = new Set<string>(BASIC_ACTION_KEYS);
  const groups: ActionGroup[] = [
    { id: "basic", title: t("settings_actions_category_basic", undefined, locale), keys: [] },
  ];
  const extended: string[] = [];
  const other: string[] = [];
  for (const key of keys) {
    if (basics.has(key)) groups[0].keys.push(key);
    else if (isCatalogActionKey(key)) extended.push(key);
    else other.push(key);
  }
  if (extended.length > 0) {
    const sum = creditSum(catalog);
    const suffix = sum > 0 && !hasExtendedAction(extended, owned) ? ` (${sum})` : "";
    groups.push({
      id: "extended",
      title: t("settings_actions_category_extended", undefined, locale) + suffix,
      keys: extended,
    });
  }
  if (other.length > 0) groups.push({ id: "other", title: "Other", keys: other });
  return groups;
}

// ---- labels ----

const BUILT_IN_EXTENDED: ReadonlySet<string> = new Set(EXTENDED_CATALOG_ACTIONS);
const keyAsWords = (key: string) => key.replace(/_/g, " ");

/**
 * The name of an action: a built-in extended action's message, else the catalog's label for the
 * page's language (Chinese, else English); a basic action's message; else the key in words. A
 * blank catalog label falls back to the key in words, so no row is left without a name.
 */
export function actionLabel(key: string, definition: CatalogDefinition | undefined, locale?: LocaleCode): string {
  const lng = locale ?? messageLocale();
  if (isCatalogActionKey(key)) {
    if (BUILT_IN_EXTENDED.has(key)) return t(`catalog_action_${key}`, undefined, lng);
    const label = definition ? (lng === "zh" ? definition.labels.zh : definition.labels.en) : undefined;
    return trimmed(label) || keyAsWords(key);
  }
  const basic = normalizeClipKey(key);
  if ((BASIC_ACTION_KEYS as readonly string[]).includes(basic)) return t(`menu_action_${basic}`, undefined, lng);
  return keyAsWords(key);
}

// ---- the action view ----

export const BUSY_PHASES: ReadonlySet<string> = new Set([
  "starting",
  "queued",
  "generating",
  "downloading",
  "user_queued",
  "process_queued",
  "processing",
]);

export const isBusyPhase = (phase: string | undefined) => phase !== undefined && BUSY_PHASES.has(phase);

export type ViewKind = "idle" | "waiting" | "progress" | "ready" | "failed";

export interface ActionView {
  kind: ViewKind;
  label: string;
  /** 0 to 100 while progressing; null otherwise. */
  percent: number | null;
  error: string | null;
  busy: boolean;
}

const ESTIMATE: ReadonlyArray<readonly [number, number]> = [
  [0, 0],
  [72, 8],
  [120, 24],
  [180, 50],
  [240, 65],
  [300, 74],
  [360, 80],
];

/** The percent a generation shows after `elapsedMs`: a curve of typical runs, at most 89. */
export function generationEstimate(elapsedMs: number): number {
  const e = Math.max(0, elapsedMs) / 1000;
  if (e > 360) return Math.min(89, 80 + Math.floor((e - 360) / 25));
  for (let i = 1; i < ESTIMATE.length; i++) {
    const [x1, y1] = ESTIMATE[i];
    if (e > x1) continue;
    const [x0, y0] = ESTIMATE[i - 1];
    return Math.round(y0 + ((y1 - y0) * (e - x0)) / (x1 - x0));
  }
  return 80;
}

const percentOf = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const clampPercent = (v: number) => Math.min(100, Math.max(0, Math.round(v)));

/** What one action shows, from its state, the wall clock and whether a teach request for it is in flight. */
export function actionView(
  state: ActionState | undefined,
  wallMs: number,
  inFlight: boolean,
  locale?: LocaleCode,
): ActionView {
  const phase = state?.phase;
  const busy = inFlight || isBusyPhase(phase);
  const view = (kind: ViewKind, key: string, percent: number | null = null, error: string | null = null) => ({
    kind,
    label: t(key, undefined, locale),
    percent,
    error,
    busy,
  });
  if (inFlight && !isBusyPhase(phase)) return view("waiting", "settings_actions_status_checking");
  switch (phase) {
    case "starting":
      return view("waiting", "settings_actions_status_submitting");
    case "queued":
      return view("waiting", "settings_actions_status_cloud_queued");
    case "generating": {
      const started = typeof state?.phaseStartedAtMs === "number" ? state.phaseStartedAtMs : wallMs;
      const estimate = generationEstimate(wallMs - started);
      return view(
        "progress",
        "settings_actions_status_generating",
        clampPercent(Math.max(percentOf(state?.percent), estimate)),
      );
    }
    case "downloading":
    case "processing":
      return view("progress", "settings_actions_status_saving", clampPercent(percentOf(state?.percent)));
    case "user_queued":
      return view("waiting", "settings_actions_status_waiting_local");
    case "process_queued":
      return view("waiting", "settings_actions_status_process_queued");
    case "ready":
      return view("ready", "settings_actions_status_local_ready");
    case "failed": {
      const error = trimmed(state?.error) || t("settings_actions_generation_failed", undefined, locale);
      return view("failed", "settings_actions_status_failed", null, error);
    }
    default:
      return view("idle", "settings_actions_status_missing_webp");
  }
}

const STEP_LABEL: Record<LearningStep, string> = {
  learning: "settings_actions_status_generating",
  practicing: "settings_actions_status_saving",
  waiting: "settings_pets_adopt_step_waiting",
  done: "settings_actions_status_local_ready",
};

/**
 * What a list row shows: the action view, with an installed clip reading "Learned" when nothing
 * else is going on; while the basics are taught, a key's learning step when it is not done.
 */
export function rowView(
  view: ActionView,
  localClip: boolean,
  learningStep: LearningStep | null,
  locale?: LocaleCode,
): ActionView {
  if (learningStep !== null && learningStep !== "done") {
    return {
      kind: learningStep === "waiting" ? "waiting" : "idle",
      label: t(STEP_LABEL[learningStep], undefined, locale),
      percent: null,
      error: null,
      busy: learningStep === "learning" || learningStep === "practicing",
    };
  }
  if (!view.busy && view.kind === "idle" && localClip) {
    return { ...view, kind: "ready", label: t("settings_actions_status_local_ready", undefined, locale) };
  }
  return view;
}

// ---- teaching: availability, poses, cost ----

export interface TeachInputs {
  key: string;
  state: ActionState | undefined;
  entry: LibraryEntry | null;
  sourceKeys: readonly string[];
  localClip: boolean;
  signedIn: boolean;
  inCatalog: boolean;
}

export interface TeachAvailability {
  allowed: boolean;
  rawSource: boolean;
}

export function teachAvailability(i: TeachInputs): TeachAvailability {
  const hasSource = i.sourceKeys.map(normalizeClipKey).includes(i.key);
  const task = filled(i.state?.taskId);
  const rawUrl = filled(i.state?.rawUrl);
  const isPrivate = i.entry?.isPrivate === true;
  if (isCatalogActionKey(i.key)) {
    const rawSource = rawUrl || hasSource || task || i.localClip;
    return { rawSource, allowed: rawSource || (isPrivate && i.signedIn && i.inCatalog) };
  }
  const listed = i.entry?.actions?.find((a) => normalizeClipKey(a.actionKey ?? "") === i.key);
  const rawMedia = rawUrl || hasSource || filled(listed?.rawVideoUrl) || filled(listed?.playableZipUrl);
  const rawSource = rawMedia || task;
  return { rawSource, allowed: rawSource || (isPrivate && !rawMedia && i.signedIn) };
}

const POSES: ReadonlySet<string> = new Set(["sit_straight", "stand", "sleep"]);
/** The basics that start and end sitting: all but sleep_loop (sleeping) and hide_seek (none). */
const SIT_POSE_KEYS: ReadonlySet<string> = new Set(
  BASIC_ACTION_KEYS.filter((k) => k !== "sleep_loop" && k !== "hide_seek"),
);

export function requiredPoses(key: string, definition: CatalogDefinition | undefined): string[] {
  if (definition) {
    const g = definition.generation;
    const first = g.mode === "reference_video" ? g.identityReference : g.firstFramePose;
    const out: string[] = [];
    for (const pose of [first, g.lastFramePose].map(trimmed))
      if (POSES.has(pose) && !out.includes(pose)) out.push(pose);
    return out;
  }
  if (SIT_POSE_KEYS.has(key) || isSitKey(key)) return ["sit_straight"];
  if (key === "sleep_loop") return ["sleep"];
  return [];
}

export function needsPoses(
  required: readonly string[],
  availability: TeachAvailability,
  entry: LibraryEntry | null,
): boolean {
  if (availability.rawSource || entry?.isPrivate !== true) return false;
  const have = new Set(poseKeys(entry));
  return required.some((p) => !have.has(p));
}

/** What a teach costs: the catalog's credits when positive. */
export const teachCost = (definition: CatalogDefinition | undefined) =>
  definition && definition.credits !== null && definition.credits > 0 ? definition.credits : null;

export type CostLine =
  { kind: "amounts"; balance: number; required: number; warning: boolean } | { kind: "uses"; credits: number } | null;

export function costLine(cost: number | null, signedIn: boolean, balance: number | null): CostLine {
  if (cost === null) return null;
  if (signedIn && balance !== null && balance >= 0) {
    return { kind: "amounts", balance, required: cost, warning: balance < cost };
  }
  return { kind: "uses", credits: cost };
}

/** Too few treats for the cost: the payment block replaces the teach button. */
export const shortOfTreats = (cost: number | null, balance: number | null) =>
  cost !== null && balance !== null && balance < cost;

// ---- the payment hint ----

export interface PaymentHint {
  requiredCredits: number;
  balance: number;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The hint an action state carries (`paymentRequired`), or none. */
export function paymentHintOfState(state: ActionState | undefined): PaymentHint | null {
  const p = state?.paymentRequired;
  return isObject(p) ? { requiredCredits: num(p.requiredCredits), balance: num(p.balance) } : null;
}

/** The hint of a teach failure: the amounts of a "paymentRequired" error, 0 and 0 for another payment form. */
export function paymentHintOfError(err: unknown): PaymentHint | null {
  if (!isPaymentRequired(err)) return null;
  if (isObject(err) && err.kind === "paymentRequired") {
    return { requiredCredits: num(err.required_credits), balance: num(err.balance) };
  }
  return { requiredCredits: 0, balance: 0 };
}

/** With a known treats balance: gone once nothing is required or the balance covers it, else it follows. */
export function reconcilePaymentHint(hint: PaymentHint | null, balance: number | null): PaymentHint | null {
  if (hint === null || balance === null) return hint;
  if (hint.requiredCredits <= 0 || balance >= hint.requiredCredits) return null;
  return hint.balance === balance ? hint : { ...hint, balance };
}

// ---- the selection ----

export interface ClipFocusRoute {
  clipKey: string;
  nonce: string;
}

export interface SelectionInputs {
  keys: readonly string[];
  petId: string | null;
  stored: string | undefined;
  focus: ClipFocusRoute | null;
  /** The focus applied last (its token), so one navigation is applied once. */
  lastFocus: string | null;
}

export const focusToken = (petId: string | null, focus: ClipFocusRoute) =>
  JSON.stringify([petId ?? "", focus.clipKey, focus.nonce]);

/**
 * The selected action: a route focus on a listed key that was not applied yet (a new nonce
 * applies the same key again), else the stored choice while it is listed, else the first key.
 */
export function selectedAction(i: SelectionInputs): { key: string | null; appliedFocus: string | null } {
  if (i.focus) {
    const key = normalizeClipKey(i.focus.clipKey);
    const token = focusToken(i.petId, i.focus);
    if (i.keys.includes(key) && token !== i.lastFocus) return { key, appliedFocus: token };
  }
  if (i.stored !== undefined && i.keys.includes(i.stored)) return { key: i.stored, appliedFocus: i.lastFocus };
  return { key: i.keys[0] ?? null, appliedFocus: i.lastFocus };
}

/** The session's key for a pet's selection and the list's scroll memory. */
export const selectionKey = (petId: string | null) => (petId && petId !== "" ? petId : "default");
export const listScrollKey = (petId: string | null) => `actions:${selectionKey(petId)}:list`;

export const TEACH_FALLBACK = "Could not start learning.";

// ---- previews ----

export interface PreviewClip {
  key: string;
  /** Asset URLs with the clip's revision, so a rebuilt clip is decoded afresh. */
  frames: string[];
  fps: number;
  /** The clip's own size; 0 when it does not say (the first frame's size is used). */
  width: number;
  height: number;
}

const positive = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);

/** An installed clip as the preview plays it; null without frames. */
export function previewClipOf(clip: unknown, toAsset: (path: string) => string): PreviewClip | null {
  if (!isObject(clip) || typeof clip.clipKey !== "string" || !Array.isArray(clip.frames)) return null;
  const paths = clip.frames.filter((f): f is string => typeof f === "string" && f.trim() !== "");
  if (paths.length === 0) return null;
  const revision = typeof clip.updatedAtMs === "number" && Number.isFinite(clip.updatedAtMs) ? clip.updatedAtMs : 0;
  return {
    key: normalizeClipKey(clip.clipKey),
    frames: paths.map((p) => `${toAsset(p)}?v=${String(revision)}`),
    fps: positive(clip.fps) || 8,
    width: Math.round(positive(clip.width)),
    height: Math.round(positive(clip.height)),
  };
}

export const PREVIEW_SYMBOL_STEP_MS = 3_000;

/** One more rising symbol after a completed loop: the species' set steps every 3 s, 12 at most kept. */
export function nextPreviewSymbols(
  shown: readonly TypingSymbol[],
  id: number,
  species: string | undefined,
  sinceFirstFrameMs: number,
  random: () => number,
): TypingSymbol[] {
  const set = symbolSetFor(species);
  const text = set[Math.floor(Math.max(0, sinceFirstFrameMs) / PREVIEW_SYMBOL_STEP_MS) % set.length];
  const symbol = { id, text, drift: random() - 0.5, rise: 0.5 + random() * 0.3 };
  return [...shown.slice(-(SYMBOL_MAX_SHOWN - 1)), symbol];
}

export interface MiniRound {
  edge: number;
  rotation: number;
  /** The box (rotated for the side edges) and where it hides and shows. */
  width: number;
  height: number;
  hidden: Point;
  shown: Point;
}

/**
 * A round of the miniature game on a panel: a new edge, a position and a size factor, and the
 * largest base height (24 halvings between 8 and the panel's larger side) whose placement fits
 * in half the panel's width and height.
 */
export function miniRound(panel: Rect, previousEdge: number, aspect: number, random: () => number): MiniRound {
  let edge = Math.floor(random() * 4) % 4;
  if (edge === previousEdge) edge = (edge + 1 + Math.floor(random() * 3)) % 4;
  const position = random();
  const factor = 0.25 + random() * 2.75;
  const place = (base: number) => edgePlacement(panel, edge, position, factor, base, aspect);
  let lo = 8;
  let hi = Math.max(8, panel.width, panel.height);
  for (let i = 0; i < 24; i++) {
    const mid = (lo + hi) / 2;
    const p = place(mid);
    if (p.width <= panel.width / 2 && p.height <= panel.height / 2) lo = mid;
    else hi = mid;
  }
  const p = place(lo);
  return { edge, rotation: p.rotation, width: p.width, height: p.height, hidden: p.hidden, shown: p.shown };
}

export const MINI_PEEK_MS = 900;
export const MINI_HOLD_MS = 1_500;
export const MINI_HIDE_MS = 300;
export const MINI_PAUSE_MS = 400;
export const MINI_ROUND_MS = MINI_PEEK_MS + MINI_HOLD_MS + MINI_HIDE_MS + MINI_PAUSE_MS;

/** How far out of hiding a round's frame is (0 hidden, 1 shown), `elapsedMs` into the round. */
export function miniShownShare(elapsedMs: number): number {
  const ease = (x: number) => x * x * (3 - 2 * x);
  const e = Math.max(0, elapsedMs);
  if (e < MINI_PEEK_MS) return ease(e / MINI_PEEK_MS);
  if (e < MINI_PEEK_MS + MINI_HOLD_MS) return 1;
  const hide = e - MINI_PEEK_MS - MINI_HOLD_MS;
  if (hide < MINI_HIDE_MS) return 1 - ease(hide / MINI_HIDE_MS);
  return 0;
}

/**
 * While a round's frame stands still (held out, or hidden in the pause): how long until it
 * moves again, so the miniature need not draw every animation frame meanwhile; null while it moves.
 */
export function miniStillFor(elapsedMs: number): number | null {
  const e = Math.max(0, elapsedMs);
  const holdEnd = MINI_PEEK_MS + MINI_HOLD_MS;
  if (e >= MINI_PEEK_MS && e < holdEnd) return holdEnd - e;
  const pauseStart = holdEnd + MINI_HIDE_MS;
  if (e >= pauseStart && e < MINI_ROUND_MS) return MINI_ROUND_MS - e;
  return null;
}
