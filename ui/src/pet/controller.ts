// `PetController`: everything the pet page does between the back end and its canvas. It waits
// for start-up, applies the selected pet, keeps the clip catalog, plays clips, runs the one
// animation-frame loop (cursor poll, frame advance, pass-through), handles pointer, drag and
// wheel, performs the entrance, and keeps sleep and the typing companion. State lives in plain
// fields, not in a render tree, so the loop does no more work per frame than it must; the view
// only re-renders when `ViewState` changes.
import type { Backend } from "../bridge/backend";
import type { Unsubscribe } from "../bridge/ipc";
import type {
  CurrentPetReply,
  PetMenuAnchor,
  PetPackage,
  PetLibrarySnapshot,
  Point,
  Preferences,
  Rect,
  StartupEntrancePlan,
} from "../bridge/types";
import {
  buildClipCatalog,
  buildIdlePool,
  catalogDefinitionsOf,
  chooseNextIdleClip,
  chooseOtherClip,
  emptyCatalog,
  entranceCandidates,
  SLEEP_LOOP,
  TYPING_CLIP_KEY,
  type CatalogActionDefinition,
  type ClipCatalog,
  type LocalActionClip,
  type PlayableClip,
} from "./clips";
import { DragMoveQueue } from "./dragQueue";
import { glidePoint, glideProgress } from "./entrance";
import { FrameCache, type FrameDecoder } from "./frameCache";
import {
  hitboxInWindow,
  insideRect,
  nextWheelScale,
  spriteBoxInWindow,
  spriteBoxSize,
  windowSizeFor,
  windowSizeKey,
  type Size,
} from "./geometry";
import type { PetCompanions } from "./hooks";
import { MAX_FRAME_ATTEMPTS, phaseDecisions, type PetPhase, type PhaseInputs } from "./phase";
import { parsePetRuntimeConfig, type PetRuntimeConfig } from "./runtimeConfig";
import type { PetClock, PetScheduler } from "./seams";
import { shouldFallAsleep, sleepOverlayLayout, type SleepOverlayLayout } from "./sleep";
import { SpriteCanvas } from "./spriteCanvas";
import { LoopTimeline, OneShotTimeline, type Timeline } from "./timeline";
import {
  emitSymbol,
  initialSymbolState,
  nextTypingIndex,
  TYPING_CHECK_MS,
  TYPING_IDLE_STOP_MS,
  type TypingSymbol,
  type TypingSymbolState,
} from "./typing";

export const DRAG_THRESHOLD_PX = 4;
export const LONG_PRESS_MS = 300;
export const CLICK_WINDOW_MS = 500;
export const CLICK_LINE_DELAY_MS = 500;
export const WAKE_SUPPRESS_MS = 500;
export const EMPTY_POOL_RETRY_MS = 5000;
export const LAYOUT_LOG_MS = 1000;

export interface PreferencesSource {
  get(): Preferences;
  subscribe(listener: () => void): Unsubscribe;
  save(next: Preferences): Promise<void>;
}

export interface PetControllerDeps {
  backend(): Backend;
  /** Direct shell call (the runtime configuration is read without the `Backend` wrapper). */
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): Unsubscribe;
  listenConfirmed<T>(event: string, handler: (payload: T) => void): Promise<Unsubscribe>;
  inShell: boolean;
  prefs: PreferencesSource;
  companions: PetCompanions;
  clock: PetClock;
  random: () => number;
  scheduler: PetScheduler;
  assetUrl(path: string): string;
  decode?: FrameDecoder;
  viewport(): Size;
  trace(event: string, fields: Record<string, unknown>): void;
  debug(message: string, data?: unknown): void;
  debugEnabled(): boolean;
}

/** What the view draws; replaced (never mutated) whenever one of its members changes. */
export interface ViewState {
  phase: PetPhase;
  runtimeKnown: boolean;
  box: Size;
  clipKey: string | null;
  hideSeek: boolean;
  sleep: SleepOverlayLayout | null;
  symbols: TypingSymbol[];
  regionOverlay: boolean;
}

interface FramePlayback {
  timeline: Timeline;
  frames: HTMLImageElement[];
  lastIndex: number;
  loop: boolean;
}

interface PrefetchedClip {
  clip: PlayableClip;
  frames: Promise<HTMLImageElement[] | null>;
}

interface TrackedPointer {
  startX: number;
  startY: number;
  pointerId: number;
}

export interface StartClipOptions {
  clipKey: string;
  loop?: boolean;
  enterSleepMode?: boolean;
  fromAuto?: boolean;
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export class PetController {
  // ---- package state
  startupReady: boolean;
  private lastRevision = -1;
  loadedPackage: PetPackage | null = null;
  packageRequest = 0;
  petId: string | null = null;
  runtime: PetRuntimeConfig | null = null;
  petRevealed = false;
  startupEntrance = false;
  frameAttempt = 0;
  private entranceLock: object | null = null;
  private windowSizeApplied = "";
  private entranceRequest = 0;
  private petVisibleOverride: boolean | null = null;

  // ---- clip catalog
  catalog: ClipCatalog = emptyCatalog();
  private listChains = new Map<string, { tail: Promise<unknown>; issued: number; delivered: number }>();

  // ---- playback
  actionClipKey: string | null = null;
  private actionClips = new Map<string, PlayableClip>();
  private autoPool: string[] = [];
  private catalogDefinitions: CatalogActionDefinition[] = [];
  private framePlayback: FramePlayback | null = null;
  private nextFrame: PrefetchedClip | null = null;
  private frameRequest = 0;
  asleep = false;
  private playbackFromAuto = false;
  private idleStarting = false;
  private catalogRetryAt = 0;
  readonly frameCache: FrameCache;
  readonly canvas = new SpriteCanvas({ width: 256, height: 256 });

  // ---- pointer and loop
  dragging = false;
  private lastPointerDownAt = 0;
  private tracked: TrackedPointer | null = null;
  private captureElement: HTMLElement | null = null;
  private longPressTimer: number | undefined;
  private clickCount = 0;
  private clickResetTimer: number | undefined;
  private clickLineTimer: number | undefined;
  private suppressWakeDoubleClickUntil = 0;
  lastInputAt: number;
  private cursor: Point = { x: -1, y: -1 };
  private pollInFlight = false;
  private lastPassthrough: boolean | undefined;
  private lastLayoutLogAt = 0;
  private frameHandle: number | null = null;
  private readonly dragQueue: DragMoveQueue;

  // ---- typing companion
  private typing = false;
  private typingFrames: HTMLImageElement[] | null = null;
  private typingIndex = -1;
  private lastPulseAt = 0;
  private typingToken = 0;
  private typingClipIdentity: string | null = null;
  private typingTimer: number | undefined;
  private symbolState: TypingSymbolState = initialSymbolState();
  private symbols: TypingSymbol[] = [];

  // ---- lifecycle
  private exiting = false;
  private disposers: Array<() => void> = [];
  private disposed = false;
  private flushQueued = false;
  private lastVisibilityKey = "";
  private lastSizeKey = "";
  private runtimeSerial = 0;
  private lastPrefs: Preferences;
  private view: ViewState;
  private viewListeners = new Set<() => void>();
  private sleepRect: Rect | null = null;

  constructor(private readonly deps: PetControllerDeps) {
    this.startupReady = !deps.inShell;
    this.frameCache = new FrameCache(deps.decode);
    this.lastInputAt = deps.clock.now();
    this.lastPrefs = deps.prefs.get();
    this.dragQueue = new DragMoveQueue((p) => this.api.dragPetWindow(p.x, p.y));
    this.view = this.buildView();
  }

  private get api(): Backend {
    return this.deps.backend();
  }

  private get prefs(): Preferences {
    return this.deps.prefs.get();
  }

  private get petVisible(): boolean {
    return this.petVisibleOverride ?? this.prefs.petVisible;
  }

  private get hideSeek(): boolean {
    return this.deps.companions.hideSeekActive();
  }

  // =====================================================================================
  // start and stop

  start(): void {
    const { deps } = this;
    this.lastInputAt = deps.clock.now();
    this.api.hidePetBubble().catch(() => undefined);

    if (deps.inShell) {
      const pending = this.api.subscribeStartupReady((snapshot: PetLibrarySnapshot) => {
        deps.trace("startup-snapshot", { ready: snapshot?.ready });
        this.startupReady = snapshot?.ready === true;
        this.invalidate();
      });
      this.disposers.push(() => void pending.then((off) => off()).catch(() => undefined));
    }

    this.disposers.push(deps.prefs.subscribe(() => this.onPreferences()));
    this.disposers.push(this.api.onLocalClipProgress((p) => this.onLocalClipProgress(p)));
    this.disposers.push(deps.listen<boolean>("pet-user-visibility-changed", (v) => this.onUserVisibility(v)));
    this.disposers.push(deps.listen<unknown>("pet-action-play", (p) => void this.onActionPlay(p)));
    this.disposers.push(deps.listen<unknown>("pet-exit-request", () => void this.onExitRequest()));
    this.disposers.push(deps.listen<unknown>("pet-reset-position", () => void this.onResetPosition()));
    if (deps.inShell) this.disposers.push(deps.listen<unknown>("typing-pulse", () => this.onTypingPulse()));

    const onHidden = () => {
      if (document.visibilityState === "hidden") this.forceEndDrag("document-hidden");
    };
    document.addEventListener("visibilitychange", onHidden);
    this.disposers.push(() => document.removeEventListener("visibilitychange", onHidden));

    void this.startSelection();
    this.invalidate();
  }

  dispose(): void {
    this.disposed = true;
    this.stopTyping(true);
    this.stopLoop();
    for (const off of this.disposers.splice(0)) off();
    const s = this.deps.scheduler;
    s.clearTimeout(this.longPressTimer);
    s.clearTimeout(this.clickResetTimer);
    s.clearTimeout(this.clickLineTimer);
    this.canvas.dispose();
  }

  private async startSelection(): Promise<void> {
    try {
      const off = await this.deps.listenConfirmed<{
        petId?: string;
        selectionRevision?: number;
        package?: PetPackage | null;
      }>("pet-selection-changed", (payload) => this.onSelectionChanged(payload));
      if (this.disposed) return off();
      this.disposers.push(off);
      const before = this.packageRequest;
      // a reply without a selection (or none at all) means no pet is selected
      const reply: Partial<CurrentPetReply> | null = await this.api.refreshCurrentPet();
      if (this.disposed) return;
      if (before === this.packageRequest) {
        await this.applyPackage(reply?.package ?? null, Number(reply?.selectionRevision ?? 0), reply?.petId ?? "");
      }
      await this.api.runtimeReady();
    } catch (err) {
      console.error("[pet] current selection unavailable", err);
    }
  }

  private onSelectionChanged(payload: {
    petId?: string;
    selectionRevision?: number;
    package?: PetPackage | null;
  }): void {
    if (!payload || typeof payload !== "object") return;
    const petId = typeof payload.petId === "string" ? payload.petId : "";
    if (petId && petId === this.petId) void this.loadCatalog(petId);
    this.applyPackage(payload.package ?? null, Number(payload.selectionRevision ?? 0), petId).catch(() => undefined);
  }

  // =====================================================================================
  // packages

  async applyPackage(pkg: PetPackage | null, revision: number, petId: string): Promise<void> {
    const { deps } = this;
    if (this.disposed || revision < this.lastRevision) return;
    deps.trace("package-apply-start", { petId, packagePetId: pkg?.petId ?? null, revision });
    this.lastRevision = revision;
    const loaded = this.loadedPackage;
    if (pkg && loaded && pkg.petId === loaded.petId && loaded.selectionRevision === revision) {
      deps.debug("pet-package-apply-skip", { reason: "already-loaded", petId: pkg.petId, revision });
      return;
    }
    const request = ++this.packageRequest;
    await deps.companions.cancelHideSeek("package-change");
    if (request !== this.packageRequest) return;

    this.loadedPackage = pkg;
    this.runtime = null;
    this.setPetId(null);
    this.resetForPackage();
    this.petRevealed = false;
    this.startupEntrance = false;
    this.entranceLock = null;
    this.windowSizeApplied = "";
    this.frameAttempt = 0;
    deps.companions.resetSpeech();
    this.canvas.clear();
    this.suppressWakeDoubleClickUntil = 0;
    this.lastInputAt = deps.clock.now();
    deps.debug("pet-package-apply", { petId, revision });
    this.invalidate();

    try {
      await this.api.hidePetWindow({ petId, selectionRevision: revision });
    } catch (err) {
      console.error("[pet] failed to hide previous package", err);
      deps.trace("package-hide-error", { petId, revision, error: errorText(err) });
    }
    if (request !== this.packageRequest || !pkg) return;

    try {
      const reply = await deps.invoke<unknown>("read_pet_runtime_config", { petId: pkg.petId });
      const runtime = parsePetRuntimeConfig(reply);
      if (request !== this.packageRequest) return;
      this.runtime = runtime;
      this.runtimeSerial++;
      this.setPetId(pkg.petId);
      deps.trace("package-runtime-loaded", {
        petId: pkg.petId,
        revision,
        hitboxWidth: runtime.sprite.hitbox.width,
        hitboxHeight: runtime.sprite.hitbox.height,
      });
      this.invalidate();
    } catch (err) {
      if (request !== this.packageRequest) return;
      this.loadedPackage = null;
      deps.trace("package-runtime-error", { petId: pkg.petId, revision, error: errorText(err) });
      this.invalidate();
      throw err;
    }
  }

  private setPetId(petId: string | null): void {
    if (petId === this.petId) return;
    this.petId = petId;
    this.frameAttempt = 0;
    this.catalog = emptyCatalog(petId, this.catalog.generation);
    if (petId) void this.loadCatalog(petId);
  }

  resetForPackage(): void {
    this.stopTyping(true);
    this.frameRequest++;
    this.framePlayback = null;
    this.nextFrame = null;
    this.frameCache.clear();
    this.actionClips = new Map();
    this.autoPool = [];
    this.catalogDefinitions = [];
    this.asleep = false;
    this.actionClipKey = null;
    this.playbackFromAuto = false;
    this.idleStarting = false;
  }

  // =====================================================================================
  // clip catalog

  /** One `list_local_action_clips` at a time per pet; an older reply never replaces a newer one. */
  private listClips(petId: string): Promise<{ clips: LocalActionClip[]; fresh: boolean }> {
    let chain = this.listChains.get(petId);
    if (!chain) this.listChains.set(petId, (chain = { tail: Promise.resolve(), issued: 0, delivered: 0 }));
    const number = ++chain.issued;
    const c = chain;
    const run = c.tail.then(() => this.api.listLocalActionClips(petId) as Promise<LocalActionClip[]>);
    c.tail = run.catch(() => undefined);
    return run.then((clips) => {
      const fresh = number > c.delivered;
      if (fresh) c.delivered = number;
      return { clips: Array.isArray(clips) ? clips : [], fresh };
    });
  }

  async loadCatalog(petId: string): Promise<void> {
    const { deps } = this;
    if (this.catalog.petId !== petId) return;
    this.catalog = { ...this.catalog, loading: true, error: null };
    this.invalidate();
    try {
      const [listed, cached] = await Promise.all([this.listClips(petId), this.api.readCatalogActionsCache(petId)]);
      if (this.catalog.petId !== petId || !listed.fresh) return;
      const built = buildClipCatalog(petId, listed.clips, catalogDefinitionsOf(cached), deps.assetUrl);
      this.catalog = {
        ...this.catalog,
        ...built,
        loading: false,
        error: null,
        generation: this.catalog.generation + 1,
      };
      deps.trace("clip-catalog-loaded", {
        petId,
        clips: built.clips.map((c) => ({
          key: c.clipKey,
          frameCount: c.frames.length,
          firstFrame: c.frames[0] ?? null,
        })),
        catalogActionCount: built.catalogActions.length,
      });
    } catch (err) {
      if (this.catalog.petId !== petId) return;
      this.catalog = {
        ...this.catalog,
        loading: false,
        error: errorText(err),
        generation: this.catalog.generation + 1,
      };
      deps.trace("clip-catalog-error", { petId, error: errorText(err) });
    }
    this.adoptCatalog();
  }

  private adoptCatalog(): void {
    if (this.catalog.petId !== this.petId) return;
    this.actionClips = new Map(this.catalog.clipMap);
    if (this.asleep && !this.actionClips.has(SLEEP_LOOP)) {
      this.asleep = false;
      this.framePlayback = null;
      this.actionClipKey = null;
    }
    this.catalogDefinitions = this.catalog.catalogActions;
    this.autoPool = buildIdlePool(this.actionClips.keys(), this.catalogDefinitions);
    this.frameAttempt = 0;
    if (this.typing && this.typingIdentity() !== this.typingClipIdentity) this.stopTyping(true);
    this.deps.debug("pet-local-clips-loaded", {
      petId: this.petId,
      clips: [...this.actionClips.keys()],
      pool: this.autoPool,
    });
    this.visibilitySync();
    this.invalidate();
  }

  private onLocalClipProgress(payload: unknown): void {
    const p = payload as { petId?: unknown; stage?: unknown } | null;
    if (p && p.stage === "ready" && typeof p.petId === "string" && p.petId === this.petId)
      void this.loadCatalog(p.petId);
  }

  // =====================================================================================
  // phases and visibility

  private phaseInputs(): PhaseInputs {
    return {
      startupReady: this.startupReady,
      hasPackage: this.hasPackage(),
      petId: this.petId,
      sitLoopCount: this.catalog.sitLoopCount,
      catalogLoading: this.catalog.loading,
      catalogError: this.catalog.error,
      petVisible: this.petVisible,
      petRevealed: this.petRevealed,
      frameAttempt: this.frameAttempt,
    };
  }

  private hasPackage(): boolean {
    const id = this.loadedPackage?.petId;
    return !!id && id === this.petId;
  }

  visibilitySync(): void {
    const { deps } = this;
    const inputs = this.phaseInputs();
    deps.trace("visibility-sync", {
      petId: this.petId,
      startupReady: inputs.startupReady,
      hasPackage: inputs.hasPackage,
      petVisible: inputs.petVisible,
      sitLoopCount: inputs.sitLoopCount,
      catalogLoading: inputs.catalogLoading,
      catalogError: inputs.catalogError,
      petRevealed: inputs.petRevealed,
      frameAttempt: inputs.frameAttempt,
    });
    if (!this.petId) return deps.debug("pet-visibility-sync-skip", { reason: "no-active-pet" });
    if (this.loadedPackage?.petId !== this.petId)
      return deps.debug("pet-visibility-sync-skip", { reason: "package-pet-mismatch" });
    const d = phaseDecisions(inputs);
    if (d.shouldHideForNoClips) {
      this.petRevealed = false;
      this.canvas.clear();
      this.actionClipKey = null;
      deps.debug("pet-visibility-wait-sit-loop", { petId: this.petId });
      deps.debug("pet-window-hide", { reason: "no-sit-loop-clip" });
      this.api.hidePetWindow(this.loadedPackage).catch(() => undefined);
      this.invalidate();
      return;
    }
    if (!this.petVisible && inputs.sitLoopCount > 0)
      return deps.debug("pet-visibility-blocked", { reason: "petVisible-pref-false" });
    if (d.shouldRevealWindow && this.loadedPackage) {
      this.api.revealPetWindow(this.loadedPackage).catch((err) => console.error("[pet] reveal failed", err));
      return;
    }
    if (d.shouldScheduleEntrance) {
      this.windowSizeApplied = "";
      this.entranceRequest++;
      deps.debug("pet-visibility-reveal-scheduled", { petId: this.petId });
      this.invalidate();
    }
  }

  private onUserVisibility(visible: unknown): void {
    if (visible === false) {
      this.deps.companions.hideSpeech("user-hide");
      this.petVisibleOverride = false;
      this.invalidate();
    } else if (visible === true) {
      this.petVisibleOverride = true;
      this.visibilitySync();
      this.invalidate();
    }
  }

  private onPreferences(): void {
    const prev = this.lastPrefs;
    const next = this.prefs;
    this.lastPrefs = next;
    this.petVisibleOverride = null;
    if (next.sleepAfterSeconds !== prev.sleepAfterSeconds) this.lastInputAt = this.deps.clock.now();
    if (next.clickThrough && !prev.clickThrough && !this.hideSeek) {
      this.lastPassthrough = true;
      this.api.setCursorPassthrough(true).catch(() => undefined);
    }
    if (!next.typingCompanionEnabled && this.typing) this.stopTyping(true);
    this.invalidate();
  }

  /**
   * Runs the reactions to changed inputs in a later task, once every pending continuation has
   * run (an entrance releases its lock before the retry it asked for looks at it).
   */
  invalidate(): void {
    if (this.flushQueued || this.disposed) return;
    this.flushQueued = true;
    this.deps.scheduler.defer(() => this.flush());
  }

  private flush(): void {
    this.flushQueued = false;
    if (this.disposed) return;
    const c = this.catalog;
    const visibilityKey = [c.error, c.loading, c.sitLoopCount, this.frameAttempt, this.petId, this.startupReady].join(
      "|",
    );
    if (visibilityKey !== this.lastVisibilityKey) {
      this.lastVisibilityKey = visibilityKey;
      if (this.startupReady && this.petId && !this.hideSeek) this.visibilitySync();
    }
    const box = this.box();
    const sizeKey = [
      this.runtimeSerial,
      this.runtime ? 1 : 0,
      box.width,
      box.height,
      this.petVisible,
      this.startupReady,
      c.generation,
      this.frameAttempt,
      this.entranceRequest,
    ].join("|");
    if (sizeKey !== this.lastSizeKey && !this.dragging) {
      this.lastSizeKey = sizeKey;
      if (this.runtime) void this.applyWindowSize();
    }
    this.canvas.setBox(box);
    if (this.runtime) this.startLoop();
    else this.stopLoop();
    this.publish();
  }

  // =====================================================================================
  // view state

  box(): Size {
    return spriteBoxSize(this.runtime?.sprite.hitbox ?? null, this.prefs.scale);
  }

  private buildView(): ViewState {
    const box = this.box();
    const sleeping = this.actionClipKey === SLEEP_LOOP;
    return {
      phase: phaseDecisions(this.phaseInputs()).phase,
      runtimeKnown: this.runtime !== null,
      box,
      clipKey: this.actionClipKey,
      hideSeek: this.hideSeek,
      sleep: sleeping ? sleepOverlayLayout(box, this.runtime?.sleepSymbolArea, this.sleepRect) : null,
      symbols: this.symbols,
      regionOverlay: this.prefs.devPetRegionOverlay && !this.hideSeek,
    };
  }

  private publish(): void {
    const next = this.buildView();
    const prev = this.view;
    const same =
      prev.phase === next.phase &&
      prev.runtimeKnown === next.runtimeKnown &&
      prev.box.width === next.box.width &&
      prev.box.height === next.box.height &&
      prev.clipKey === next.clipKey &&
      prev.hideSeek === next.hideSeek &&
      prev.symbols === next.symbols &&
      prev.regionOverlay === next.regionOverlay &&
      JSON.stringify(prev.sleep) === JSON.stringify(next.sleep);
    if (same) return;
    this.view = next;
    for (const l of this.viewListeners) l();
  }

  getView = (): ViewState => this.view;

  subscribeView = (listener: () => void): (() => void) => {
    this.viewListeners.add(listener);
    return () => this.viewListeners.delete(listener);
  };

  // =====================================================================================
  // playback

  async startActionClipPlayback(options: StartClipOptions): Promise<void> {
    const { deps } = this;
    const key = options.clipKey.trim();
    if (this.hideSeek || !key) return;
    const clip = this.actionClips.get(key);
    if (!clip) return deps.debug("action-clip-unresolved", { clipKey: key });
    const loop = options.loop === true && key === SLEEP_LOOP;
    const enterSleepMode = options.enterSleepMode ?? loop;
    this.asleep = key === SLEEP_LOOP && enterSleepMode;
    deps.debug("action-clip-start", { clipKey: key, format: clip.format, loop });
    this.playbackFromAuto = options.fromAuto === true || loop;
    this.actionClipKey = key;
    this.sleepRect = null;
    this.invalidate();

    const request = ++this.frameRequest;
    const pkgRequest = this.packageRequest;
    this.framePlayback = null;
    const prefetched = loop ? null : this.nextFrame;
    if (!loop) this.nextFrame = null;
    try {
      let frames: HTMLImageElement[] | null = null;
      if (prefetched && prefetched.clip === clip) frames = await prefetched.frames;
      if (!frames) frames = await this.frameCache.load(clip);
      if (request !== this.frameRequest || pkgRequest !== this.packageRequest) return;
      if (frames.length === 0) throw new Error("WebP frame decode failed");
      if (!this.canvas.drawFrame(frames[0])) throw new Error("Cannot draw WebP frame");
      const now = deps.clock.now();
      this.framePlayback = {
        timeline: loop
          ? new LoopTimeline(frames.length, clip.fps, now)
          : new OneShotTimeline(frames.length, clip.fps, now),
        frames,
        lastIndex: 0,
        loop,
      };
      if (loop) {
        this.frameCache.retain([clip]);
      } else {
        const nextKey = chooseNextIdleClip(this.autoPool, key, deps.random);
        const nextClip = nextKey ? (this.actionClips.get(nextKey) ?? null) : null;
        if (nextClip) {
          this.nextFrame = { clip: nextClip, frames: this.frameCache.load(nextClip).catch(() => null) };
        }
        this.frameCache.retain([clip, nextClip]);
      }
      this.refreshSleepRect();
    } catch (err) {
      if (request !== this.frameRequest || pkgRequest !== this.packageRequest) return;
      console.error("[webp] action unavailable", key, err);
      this.actionClips.delete(key);
      this.autoPool = this.autoPool.filter((k) => k !== key);
      this.actionClipKey = null;
      if (this.actionClips.size === 0) {
        this.petRevealed = false;
        this.windowSizeApplied = "";
        this.canvas.clear();
        deps.companions.hideSpeech("no-webp-clips");
        this.api.hidePetWindow(this.loadedPackage).catch(() => undefined);
      }
      this.invalidate();
    }
  }

  async playNextAutoActionClip(): Promise<void> {
    const now = this.deps.clock.now();
    if (this.hideSeek || !this.petRevealed || this.startupEntrance || this.asleep || this.idleStarting) return;
    if (this.actionClipKey !== null || now < this.catalogRetryAt) return;
    this.idleStarting = true;
    try {
      if (
        shouldFallAsleep({
          now,
          lastInputAt: this.lastInputAt,
          sleepAfterSeconds: this.prefs.sleepAfterSeconds,
          hasSleepLoop: this.actionClips.has(SLEEP_LOOP),
          dragging: this.dragging,
          startupEntrance: this.startupEntrance,
          petRevealed: this.petRevealed,
          asleep: this.asleep,
        })
      ) {
        await this.startActionClipPlayback({ clipKey: SLEEP_LOOP, loop: true, enterSleepMode: true });
        return;
      }
      if (this.autoPool.length === 0) this.autoPool = buildIdlePool(this.actionClips.keys(), this.catalogDefinitions);
      if (this.autoPool.length === 0) {
        this.catalogRetryAt = now + EMPTY_POOL_RETRY_MS;
        return;
      }
      const prefetched = this.nextFrame?.clip.clipKey;
      const key =
        prefetched && this.autoPool.includes(prefetched)
          ? prefetched
          : chooseNextIdleClip(this.autoPool, this.actionClipKey, this.deps.random);
      if (key) await this.startActionClipPlayback({ clipKey: key, fromAuto: true });
    } finally {
      this.idleStarting = false;
    }
  }

  finishActionClipPlayback(): void {
    this.framePlayback = null;
    this.actionClipKey = null;
    this.playbackFromAuto = false;
    this.invalidate();
    void this.playNextAutoActionClip();
  }

  startRandomActionClip(): void {
    if (this.autoPool.length === 0) this.autoPool = buildIdlePool(this.actionClips.keys(), this.catalogDefinitions);
    const key = chooseOtherClip(this.autoPool, this.actionClipKey, this.deps.random);
    if (!key) return;
    this.idleStarting = false;
    this.startActionClipPlayback({ clipKey: key }).catch((err) => console.error("[pet] random action failed", err));
  }

  cancelPendingPlayback(): void {
    this.frameRequest++;
    this.framePlayback = null;
    this.nextFrame = null;
    this.idleStarting = false;
    this.playbackFromAuto = false;
    this.actionClipKey = null;
    this.invalidate();
  }

  /** Advances the current clip; draws only when the timeline's index changed. */
  private advanceFrame(now: number): void {
    const fp = this.framePlayback;
    if (!fp) return;
    const { index, completed } = fp.timeline.tick(now);
    if (index !== fp.lastIndex) {
      this.canvas.drawFrame(fp.frames[index]);
      fp.lastIndex = index;
      if (this.actionClipKey === SLEEP_LOOP) this.refreshSleepRect();
    }
    if (!fp.loop && completed) this.finishActionClipPlayback();
  }

  private refreshSleepRect(): void {
    if (this.actionClipKey !== SLEEP_LOOP) return;
    const rect = this.canvas.visibleSpriteRect();
    const prev = this.sleepRect;
    if (rect?.x === prev?.x && rect?.y === prev?.y && rect?.width === prev?.width && rect?.height === prev?.height)
      return;
    this.sleepRect = rect;
    this.publish();
  }

  private async onActionPlay(payload: unknown): Promise<void> {
    const { deps } = this;
    let clipKey = "";
    let petId: string | null = null;
    let revision: number | null = null;
    if (typeof payload === "string") clipKey = payload;
    else if (payload && typeof payload === "object") {
      const p = payload as Record<string, unknown>;
      const key = p.clipKey ?? p.clip_key;
      clipKey = typeof key === "string" ? key : "";
      const pid = p.petId ?? p.pet_id;
      petId = typeof pid === "string" && pid.trim() !== "" ? pid.trim() : null;
      const rev = p.selectionRevision ?? p.selection_revision;
      revision = typeof rev === "number" && Number.isFinite(rev) ? rev : null;
    }
    clipKey = clipKey.trim();
    if (!clipKey) return;
    deps.debug("pet-action-play", { clipKey, petId, selectionRevision: revision });
    if (petId !== null && revision !== null && (petId !== this.petId || revision !== this.lastRevision)) {
      return deps.debug("pet-action-play-stale", { clipKey, petId, selectionRevision: revision });
    }
    this.stopTyping(true);
    deps.companions.hideSpeech("menu-action");
    this.lastInputAt = deps.clock.now();
    this.asleep = false;
    this.cancelPendingPlayback();
    this.api.hidePetBubble().catch(() => undefined);
    const loop = clipKey === SLEEP_LOOP;
    await this.startActionClipPlayback({ clipKey, loop, enterSleepMode: loop });
  }

  private async onExitRequest(): Promise<void> {
    if (this.exiting) return;
    this.exiting = true;
    try {
      await this.deps.companions.cancelHideSeek("exit");
      await this.api.finishPetExit();
    } catch (err) {
      this.exiting = false;
      console.error("[pet] exit failed", err);
    }
  }

  private async onResetPosition(): Promise<void> {
    const runtime = this.runtime;
    if (!runtime || this.dragging) return;
    await this.deps.companions.cancelHideSeek("reset-position");
    try {
      await this.api.resetPetPosition(runtime.defaultPosition.x, runtime.defaultPosition.y);
    } catch (err) {
      console.error("[pet] reset position failed", err);
    }
  }

  // =====================================================================================
  // window size and entrance

  private windowInner(): Size {
    return this.deps.viewport();
  }

  /** The rectangle given to the back end to place the menu and bubble around the pet. */
  petAnchor(): PetMenuAnchor {
    const visible = this.canvas.visibleClientRect();
    const rect = visible ?? this.hitboxWindowRect() ?? spriteBoxInWindow(this.windowInner(), this.box());
    return { left: rect.x, top: rect.y, width: rect.width, height: rect.height };
  }

  private hitboxWindowRect(): Rect | null {
    if (!this.runtime) return null;
    const box = spriteBoxInWindow(this.windowInner(), this.box());
    return hitboxInWindow(box, this.runtime.sprite.hitbox, this.prefs.scale);
  }

  async applyWindowSize(): Promise<void> {
    const { deps } = this;
    const runtime = this.runtime;
    if (!runtime) return;
    const box = this.box();
    deps.trace("apply-window-size", {
      petId: this.petId,
      width: box.width,
      height: box.height,
      startupReady: this.startupReady,
      petVisible: this.petVisible,
      sitLoopCount: this.catalog.sitLoopCount,
      frameAttempt: this.frameAttempt,
      petRevealed: this.petRevealed,
    });
    if (!this.startupReady) return deps.debug("pet-apply-window-size-wait-boot");
    if (!this.petVisible) return deps.debug("pet-apply-window-size-skip", { reason: "petVisible-pref-false" });
    if (!this.petRevealed) {
      if (this.catalog.sitLoopCount === 0 || runtime.petId !== this.petId || this.frameAttempt >= MAX_FRAME_ATTEMPTS) {
        return deps.debug("pet-apply-window-size-wait-clips");
      }
      if (this.entranceLock) return deps.debug("pet-apply-window-size-skip", { reason: "startup-lock" });
    }
    const lock = this.petRevealed ? null : {};
    if (lock) {
      this.entranceLock = lock;
      this.startupEntrance = true;
    }
    const request = this.packageRequest;
    const stale = () => request !== this.packageRequest || (lock !== null && this.entranceLock !== lock);
    try {
      const pkg = this.loadedPackage;
      if (!pkg || pkg.petId !== runtime.petId) return;
      const key = windowSizeKey(box);
      if (key === this.windowSizeApplied && this.petRevealed) return;
      await deps.companions.cancelHideSeek("window-change");
      if (stale() || !this.petVisible) return;
      const size = windowSizeFor(box);
      await this.api
        .setPetWindowSize(size.width, size.height)
        .catch((err) => console.error("[pet] window size failed", err));
      if (stale()) return;
      this.windowSizeApplied = key;
      if (this.petRevealed) {
        await this.api.revealPetWindow(pkg).catch((err) => console.error("[pet] reveal failed", err));
        return;
      }
      await this.runEntrance(pkg, request, stale);
    } finally {
      if (lock && this.entranceLock === lock) {
        this.entranceLock = null;
        this.startupEntrance = false;
        if (this.petRevealed) this.entranceRequest++;
        this.invalidate();
      }
    }
  }

  private async runEntrance(pkg: PetPackage, request: number, stale: () => boolean): Promise<void> {
    const { deps } = this;
    const plan: StartupEntrancePlan = await this.api.planStartupEntrance();
    if (stale()) return;
    // every attempt tries the catalog's basic clips again, including ones an earlier attempt dropped
    const candidates = entranceCandidates(this.catalog.clips);
    if (candidates.length === 0) {
      this.windowSizeApplied = "";
      deps.debug("pet-entrance-abort", { reason: "no-entrance-candidate" });
      deps.trace("entrance-no-candidate", { petId: this.petId, candidateKeys: candidates });
      return;
    }
    let entranceClip: string | null = null;
    for (const key of candidates) {
      const clip = this.catalog.clipMap.get(key);
      if (!clip) continue;
      const began = deps.clock.now();
      let shown = false;
      try {
        const frames = await this.frameCache.load(clip);
        if (stale()) return;
        shown = frames.length > 0 && this.canvas.drawFrame(frames[0]);
        deps.trace("entrance-clip-decoded", {
          petId: this.petId,
          clipKey: key,
          frameCount: frames.length,
          shown,
          elapsedMs: Math.round(deps.clock.now() - began),
        });
      } catch (err) {
        if (stale()) return;
        console.error("[webp] startup clip failed", key, err);
        deps.trace("entrance-clip-error", {
          petId: this.petId,
          clipKey: key,
          firstFrame: clip.frames[0] ?? null,
          elapsedMs: Math.round(deps.clock.now() - began),
          error: errorText(err),
        });
      }
      if (shown) {
        entranceClip = key;
        break;
      }
      this.actionClips.delete(key);
      this.autoPool = this.autoPool.filter((k) => k !== key);
    }
    if (!entranceClip) {
      this.windowSizeApplied = "";
      this.api.hidePetWindow(pkg).catch(() => undefined);
      this.frameAttempt++;
      deps.debug("pet-entrance-abort", { reason: "frames-failed-to-draw" });
      if (this.frameAttempt < MAX_FRAME_ATTEMPTS) this.entranceRequest++;
      this.invalidate();
      return;
    }
    this.startupEntrance = true;
    this.dragging = false;
    await this.api.movePetWindowOrigin(plan.startX, plan.startY);
    if (stale()) return;
    deps.trace("native-reveal-request", {
      petId: pkg.petId,
      revision: pkg.selectionRevision,
      entranceClip,
      startX: plan.startX,
      startY: plan.startY,
    });
    const revealed = await this.api.revealPetWindow(pkg);
    if (stale()) return;
    if (revealed === false) {
      this.windowSizeApplied = "";
      this.petRevealed = false;
      deps.trace("native-reveal-rejected", { petId: pkg.petId, revision: pkg.selectionRevision });
      this.api
        .refreshCurrentPet()
        .catch((err) => deps.trace("native-reveal-refresh-error", { petId: pkg.petId, error: errorText(err) }));
      return;
    }
    this.petRevealed = true;
    this.frameAttempt = 0;
    deps.debug("pet-window-reveal", { petId: pkg.petId });
    deps.trace("native-reveal-returned", { petId: pkg.petId, revision: pkg.selectionRevision, entranceClip });
    this.invalidate();
    await this.glide(plan, request);
    if (stale()) return;
    await this.api.savePetPosition().catch((err) => console.error("[pet] save position failed", err));
    this.startupEntrance = false;
    deps.companions.greet();
    deps.scheduler.setTimeout(() => {
      if (request === this.packageRequest) void this.playNextAutoActionClip();
    }, 0);
  }

  private async glide(plan: StartupEntrancePlan, request: number): Promise<void> {
    const { clock, scheduler } = this.deps;
    const start = { x: plan.startX, y: plan.startY };
    const end = { x: plan.endX, y: plan.endY };
    await this.api.movePetWindowOrigin(start.x, start.y);
    const t0 = clock.now();
    await new Promise<void>((done) => {
      const step = () => {
        const p = glideProgress(clock.now() - t0);
        if (p >= 1 || this.disposed) return done();
        if (request === this.packageRequest) {
          const at = glidePoint(start, end, p);
          this.api.movePetWindowOrigin(at.x, at.y).catch(() => undefined);
        }
        scheduler.requestFrame(step);
      };
      scheduler.requestFrame(step);
    });
    await this.api.movePetWindowOrigin(end.x, end.y);
  }

  // =====================================================================================
  // the animation-frame loop

  private startLoop(): void {
    if (this.frameHandle !== null || this.disposed) return;
    this.frameHandle = this.deps.scheduler.requestFrame(this.onFrame);
  }

  private stopLoop(): void {
    if (this.frameHandle === null) return;
    this.deps.scheduler.cancelFrame(this.frameHandle);
    this.frameHandle = null;
  }

  private readonly onFrame = () => {
    this.frameHandle = null;
    if (this.disposed || !this.runtime) return;
    this.frameHandle = this.deps.scheduler.requestFrame(this.onFrame);
    this.tick();
  };

  /** One animation frame's work. */
  tick(): void {
    if (this.hideSeek) {
      this.lastPassthrough = undefined;
      return;
    }
    const now = this.deps.clock.now();
    if (!this.pollInFlight && !this.dragging) {
      this.pollInFlight = true;
      this.api
        .getMousePosition()
        .then(
          (p) => {
            if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) this.cursor = { x: p.x, y: p.y };
          },
          () => undefined,
        )
        .finally(() => (this.pollInFlight = false));
    }
    if (this.dragging) this.dragQueue.queueMove({ x: 0, y: 0 });
    this.advanceFrame(now);
    if (!this.framePlayback && !this.startupEntrance && !this.asleep) void this.playNextAutoActionClip();

    const inner = this.windowInner();
    const { x, y } = this.cursor;
    const overPet = x >= 0 && y >= 0 && x <= inner.width && y <= inner.height && this.canvas.isOpaqueAtClient(x, y);
    const passthrough = this.prefs.clickThrough || (!this.dragging && !overPet);
    if (passthrough !== this.lastPassthrough) {
      this.lastPassthrough = passthrough;
      this.api.setCursorPassthrough(passthrough).catch(() => undefined);
    }

    if (!this.dragging && now - this.lastLayoutLogAt >= LAYOUT_LOG_MS) {
      this.lastLayoutLogAt = now;
      if (this.deps.debugEnabled()) {
        const hitbox = this.hitboxWindowRect();
        this.deps.debug("webview layout vs mouse (1 Hz)", {
          mouse: { x, y },
          layout: spriteBoxInWindow(inner, this.box()),
          hitboxWindow: hitbox,
          jsHitboxHit: hitbox ? insideRect(hitbox, x, y) : false,
        });
      }
    }
    this.deps.companions.fireDue(this.startupEntrance);
  }

  // =====================================================================================
  // pointer

  attachCaptureElement(el: HTMLElement | null): void {
    this.captureElement = el;
  }

  onCanvasPointerDown(e: PointerEvent): void {
    const { deps } = this;
    if (this.hideSeek || !this.canvas.isOpaqueAtClient(e.clientX, e.clientY)) return;
    deps.debug("pointerdown", { button: e.button, x: e.clientX, y: e.clientY });
    if (e.button === 2) {
      e.preventDefault();
      const count = this.actionClips.size;
      this.api.showPetMenu(this.petAnchor(), count > 0 ? count : null).catch(() => undefined);
      return;
    }
    if (e.button !== 0) return;
    const now = deps.clock.now();
    if (!this.asleep) {
      this.clickCount++;
      deps.scheduler.clearTimeout(this.clickResetTimer);
      this.clickResetTimer = deps.scheduler.setTimeout(() => (this.clickCount = 0), CLICK_WINDOW_MS);
      this.lastInputAt = now;
      const previous = this.lastPointerDownAt;
      this.lastPointerDownAt = now;
      const double =
        this.clickCount >= 2 &&
        now >= this.suppressWakeDoubleClickUntil &&
        previous > 0 &&
        now - previous <= CLICK_WINDOW_MS;
      if (double) this.startRandomActionClip();
      this.cancelClickLine();
      if (double) deps.companions.speakLine("doubleClick");
      else
        this.clickLineTimer = deps.scheduler.setTimeout(() => {
          this.clickLineTimer = undefined;
          deps.companions.speakLine("click");
        }, CLICK_LINE_DELAY_MS);
    }
    this.tracked = { startX: e.screenX, startY: e.screenY, pointerId: e.pointerId };
    try {
      this.captureElement?.setPointerCapture(e.pointerId);
    } catch {
      // capture is a convenience; moves are followed on the whole window anyway
    }
    this.setSatellitePassthrough(true);
    deps.scheduler.clearTimeout(this.longPressTimer);
    const pointerId = e.pointerId;
    const start = { x: e.screenX, y: e.screenY };
    this.longPressTimer = deps.scheduler.setTimeout(() => {
      this.longPressTimer = undefined;
      if (this.tracked?.pointerId === pointerId) this.startDrag(start);
    }, LONG_PRESS_MS);
  }

  onPointerMove(e: PointerEvent): void {
    const t = this.tracked;
    if (!t || e.pointerId !== t.pointerId) return;
    if (!this.dragging) {
      if (Math.hypot(e.screenX - t.startX, e.screenY - t.startY) < DRAG_THRESHOLD_PX) return;
      this.startDrag({ x: t.startX, y: t.startY });
    }
    if (this.dragging) this.dragQueue.queueMove({ x: e.screenX, y: e.screenY });
  }

  onPointerUp(e: PointerEvent, cancelled: boolean): void {
    const t = this.tracked;
    if (!t || e.pointerId !== t.pointerId) {
      if (this.dragging || this.hideSeek) this.forceEndDrag("orphan-pointerup");
      return;
    }
    const { deps } = this;
    this.tracked = null;
    deps.scheduler.clearTimeout(this.longPressTimer);
    const wasDragging = this.dragging;
    if (wasDragging) {
      this.dragging = false;
      if (!cancelled) this.dragQueue.queueMove({ x: e.screenX, y: e.screenY });
      this.queueDragEnd();
    } else {
      this.dragging = false;
      const moved = Math.hypot(e.screenX - t.startX, e.screenY - t.startY);
      if (this.asleep && !cancelled && moved < DRAG_THRESHOLD_PX) this.wakeByClick();
      this.api.hidePetMenu().catch(() => undefined);
    }
    this.setSatellitePassthrough(false);
    deps.debug("pointerup", { wasDragging });
    this.releaseCapture(e.pointerId);
  }

  onLostPointerCapture(e: PointerEvent): void {
    if (!this.tracked || e.pointerId !== this.tracked.pointerId) return;
    if (this.dragging || this.hideSeek) {
      this.deps.debug("pointer-capture-reacquire");
      try {
        this.captureElement?.setPointerCapture(e.pointerId);
      } catch {
        // the pointer is gone; the release or a forced end follows
      }
      return;
    }
    this.forceEndDrag("lost-pointer-capture");
  }

  forceEndDrag(reason: string): void {
    if (!this.tracked && !this.dragging) return;
    const wasDragging = this.dragging;
    this.deps.debug("forceEndDrag", { reason, wasDragging });
    const pointerId = this.tracked?.pointerId;
    this.tracked = null;
    this.deps.scheduler.clearTimeout(this.longPressTimer);
    this.setSatellitePassthrough(false);
    if (wasDragging) {
      this.dragging = false;
      this.queueDragEnd();
    } else {
      this.api.hidePetMenu().catch(() => undefined);
    }
    if (pointerId !== undefined) this.releaseCapture(pointerId);
  }

  private startDrag(at: Point): void {
    if (this.hideSeek || this.dragging) return;
    this.deps.scheduler.clearTimeout(this.longPressTimer);
    this.cancelClickLine();
    this.lastInputAt = this.deps.clock.now();
    this.dragging = true;
    void this.dragQueue.enqueue(() => this.api.beginPetDrag(at.x, at.y));
    this.dragQueue.queueMove(at);
  }

  private queueDragEnd(): void {
    void this.dragQueue.enqueue(() => this.api.endPetDrag(this.petAnchor()));
    void this.dragQueue.enqueue(() => {
      if (this.runtime) return this.applyWindowSize();
    });
  }

  private wakeByClick(): void {
    const now = this.deps.clock.now();
    this.asleep = false;
    this.lastInputAt = now;
    this.suppressWakeDoubleClickUntil = now + WAKE_SUPPRESS_MS;
    this.frameRequest++;
    this.framePlayback = null;
    this.nextFrame = null;
    this.actionClipKey = null;
    this.clickCount = 0;
    this.lastPointerDownAt = now;
    this.cancelClickLine();
    this.invalidate();
  }

  private cancelClickLine(): void {
    if (this.clickLineTimer !== undefined) this.deps.scheduler.clearTimeout(this.clickLineTimer);
    this.clickLineTimer = undefined;
  }

  private setSatellitePassthrough(enabled: boolean): void {
    this.api.setPetMenuCursorPassthrough(enabled).catch(() => undefined);
    this.api.setPetBubbleCursorPassthrough(enabled).catch(() => undefined);
  }

  private releaseCapture(pointerId: number): void {
    const el = this.captureElement;
    try {
      if (el?.hasPointerCapture(pointerId)) el.releasePointerCapture(pointerId);
    } catch {
      // already released
    }
  }

  /** Returns true when the wheel turn was taken (its default action is then prevented). */
  onWheel(e: { clientX: number; clientY: number; deltaY: number }): boolean {
    if (!this.runtime || this.hideSeek || this.dragging) return false;
    const hitbox = this.hitboxWindowRect();
    if (!hitbox || !insideRect(hitbox, e.clientX, e.clientY) || !this.canvas.isOpaqueAtClient(e.clientX, e.clientY))
      return false;
    const current = this.prefs.scale;
    const next = nextWheelScale(current, e.deltaY);
    if (next !== null) {
      this.deps.prefs
        .save({ ...this.prefs, scale: next })
        .catch((err) => console.error("[pet] scale save failed", err));
    }
    return true;
  }

  // =====================================================================================
  // typing companion

  private typingIdentity(): string | null {
    const clip = this.catalog.typingClip;
    return clip ? `${clip.version}|${clip.frames.join("|")}` : null;
  }

  onTypingPulse(): void {
    const clip = this.catalog.typingClip;
    if (!clip) return;
    const current = this.actionClipKey;
    if (
      !this.prefs.typingCompanionEnabled ||
      !this.petRevealed ||
      this.startupEntrance ||
      this.hideSeek ||
      this.dragging ||
      this.asleep ||
      !(current === null || current === TYPING_CLIP_KEY || this.playbackFromAuto)
    ) {
      return;
    }
    const now = this.deps.clock.now();
    this.lastPulseAt = now;
    this.lastInputAt = now;
    if (!this.typing || this.actionClipKey !== TYPING_CLIP_KEY) {
      this.startTyping(clip);
    } else {
      const count = this.typingFrames?.length ?? clip.frames.length;
      this.typingIndex = nextTypingIndex(this.typingIndex, count);
      if (this.typingFrames && this.typingFrames.length > 0) this.canvas.drawFrame(this.typingFrames[this.typingIndex]);
    }
    const emitted = emitSymbol(this.symbolState, this.symbols, now, this.runtime?.species, this.deps.random);
    if (emitted) {
      this.symbolState = emitted.state;
      this.symbols = emitted.shown;
      this.publish();
    }
  }

  private startTyping(clip: PlayableClip): void {
    const { deps } = this;
    this.typing = true;
    this.typingIndex = 0;
    this.typingFrames = null;
    const request = ++this.frameRequest;
    const pkgRequest = this.packageRequest;
    const identity = this.typingIdentity();
    this.typingClipIdentity = identity;
    this.framePlayback = null;
    this.nextFrame = null;
    this.actionClipKey = TYPING_CLIP_KEY;
    this.playbackFromAuto = true;
    const token = ++this.typingToken;
    this.invalidate();
    const unchanged = () =>
      token === this.typingToken &&
      request === this.frameRequest &&
      pkgRequest === this.packageRequest &&
      this.typing &&
      this.prefs.typingCompanionEnabled &&
      this.typingIdentity() === identity &&
      this.actionClipKey === TYPING_CLIP_KEY;
    this.frameCache
      .load(clip)
      .then(
        (frames) => {
          if (!unchanged()) return;
          if (frames.length === 0) throw new Error("typing strip has no frames");
          this.typingFrames = frames;
          this.canvas.drawFrame(frames[this.typingIndex % frames.length]);
        },
        (err) => {
          if (!unchanged()) return;
          console.error("[typing] strip unavailable", err);
          this.stopTyping(true);
        },
      )
      .catch((err) => {
        console.error("[typing] strip unavailable", err);
        this.stopTyping(true);
      });
    deps.scheduler.clearInterval(this.typingTimer);
    this.typingTimer = deps.scheduler.setInterval(() => this.checkTyping(), TYPING_CHECK_MS);
    deps.debug("typing-start", { frames: clip.frames.length });
  }

  private checkTyping(): void {
    if (!this.typing) return;
    if (this.actionClipKey !== TYPING_CLIP_KEY) return this.stopTyping(false);
    const idle = this.deps.clock.now() - this.lastPulseAt >= TYPING_IDLE_STOP_MS;
    if (!this.prefs.typingCompanionEnabled || !this.catalog.typingClip || this.asleep || idle) this.stopTyping(true);
  }

  /** Stops the typing companion; with `release` the pet goes back to its idle clips. */
  stopTyping(release: boolean): void {
    if (!this.typing) return;
    this.typing = false;
    this.typingToken++;
    this.typingFrames = null;
    this.typingIndex = -1;
    this.symbols = [];
    this.deps.scheduler.clearInterval(this.typingTimer);
    this.typingTimer = undefined;
    if (release && this.actionClipKey === TYPING_CLIP_KEY) {
      this.actionClipKey = null;
      this.playbackFromAuto = false;
    }
    this.deps.debug("typing-stop", { releaseClip: release });
    this.invalidate();
    this.publish();
  }

  forceStopTyping(): void {
    this.stopTyping(true);
  }

  removeSymbol(id: number): void {
    const next = this.symbols.filter((s) => s.id !== id);
    if (next.length === this.symbols.length) return;
    this.symbols = next;
    this.publish();
  }

  /** The layers of the region overlay (debug aid), in window coordinates. */
  regionLayers(): { window: Rect; sprite: Rect; hitbox: Rect | null; visible: Rect | null } {
    const inner = this.windowInner();
    return {
      window: { x: 0, y: 0, width: inner.width, height: inner.height },
      sprite: spriteBoxInWindow(inner, this.box()),
      hitbox: this.hitboxWindowRect(),
      visible: this.canvas.visibleClientRect(),
    };
  }

  /** For tests: whether the typing companion holds the pet. */
  isTyping(): boolean {
    return this.typing;
  }

  /** For tests: the ordered idle pool. */
  idlePool(): readonly string[] {
    return this.autoPool;
  }
}
