// `PetController`: the pet page's composer. It builds the units that own the page's state (the
// package session, the clip catalog loader, the clip player with its canvas, sleep, the typing
// companion, pointer gestures and the entrance), wires what each reads of the others, routes
// the back end's events to them, runs the one animation-frame loop, and publishes `ViewState`.
// State lives in plain fields, not in a render tree, so the loop does no more work per frame
// than it must; the view only re-renders when `ViewState` changes.
import type { FrameCache } from "@/lib/playback/frameCache";
import { symbolRiseAt, typingSymbolLayout, SYMBOL_STEP_MS, type TypingSymbol } from "@/lib/playback/typingSymbols";
import { canDrawTextImages, textImageRect, type TextImage } from "@/lib/playback/textImage";
import type { PetMenuAnchor, PetPackage, Preferences, Rect } from "@/types";
import { SLEEP_LOOP, type ClipCatalog } from "@/features/pet/utils/clips";
import { hitboxInWindow, spriteBoxInWindow, spriteBoxSize, type Size } from "@/features/pet/utils/geometry";
import { phaseDecisions, type PetPhase } from "@/features/pet/utils/phase";
import { parsePlayRequest } from "@/features/pet/utils/playRequest";
import type { PetRuntimeConfig } from "@/features/pet/utils/runtimeConfig";
import type { SleepLetterImage } from "@/lib/playback/sleepLetter";
import {
  sleepLetterAt,
  sleepOverlayLayout,
  SLEEP_Z_STEP_MS,
  type SleepOverlayLayout,
} from "@/lib/playback/sleepOverlay";
import type { FrameHolder, OverlaySprite } from "@/features/pet/utils/frameHolder";
import { ClipCatalogLoader } from "./clipCatalog";
import { ClipPlayer } from "./clipPlayer";
import type { PetCompanions } from "./companions";
import type { PetControllerDeps } from "./deps";
import type { HideSeekLayerState } from "./hideSeek";
import { HideSeekLayerRunner, type LayerElements } from "./hideSeekLayer";
import type { CompanionHost } from "./pageCompanions";
import { PackageSession } from "./packageSession";
import { PetEntrance } from "./petEntrance";
import { PointerGestures } from "./pointerGestures";
import { SleepWatch } from "./sleepWatch";
import { TypingCompanion } from "./typingCompanion";

export type { PetControllerDeps, PreferencesSource } from "./deps";

/** The sleep letter's image, as the window's sprite layer knows it. */
const SLEEP_LETTER_SPRITE = "sleep-z";

/** The longest the loop sleeps: reminders, alerts and the idle clips are looked at this often. */
export const IDLE_WAKE_MS = 1000;

/**
 * What the view draws; replaced (never mutated) whenever one of its members changes. The clip
 * playing is not part of it: idle clips follow one another every few seconds, and the sprite
 * element is told the clip's key directly (`attachSprite`) rather than drawn anew for it.
 */
export interface ViewState {
  phase: PetPhase;
  runtimeKnown: boolean;
  box: Size;
  hideSeek: boolean;
  /** The attempt id of the running hide-and-seek game's layer. */
  hideSeekLayer: string | null;
  sleep: SleepOverlayLayout | null;
  symbols: TypingSymbol[];
  regionOverlay: boolean;
}

export class PetController {
  private readonly session: PackageSession;
  private readonly catalogLoader: ClipCatalogLoader;
  private readonly sleepWatch: SleepWatch;
  private readonly player: ClipPlayer;
  private readonly typingCompanion: TypingCompanion;
  private readonly pointer: PointerGestures;
  private readonly entrance: PetEntrance;

  private petVisibleOverride: boolean | null = null;
  private exiting = false;
  private disposers: Array<() => void> = [];
  private disposed = false;
  private flushQueued = false;
  private lastVisibilityKey = "";
  private lastSizeKey = "";
  private frameHandle: number | null = null;
  private sprite: HTMLElement | null = null;
  private wakeTimer: number | undefined;
  private wakeAt = Infinity;
  private letters: HTMLElement[] = [];
  // With the window's sprite layer the letters are its sprites: the letter's image.
  private letterImage: SleepLetterImage | null = null;
  private lettersSince = 0;
  // ... and so are the typing symbols: their images by text and size (with the layer's id for
  // each) and when each symbol began to rise.
  private readonly symbolImages = new Map<string, { id: string; image: TextImage }>();
  private readonly symbolsSince = new Map<number, number>();
  private symbolImageCount = 0;
  private lastPrefs: Preferences;
  private view: ViewState;
  private readonly viewListeners = new Set<() => void>();

  constructor(private readonly deps: PetControllerDeps) {
    const changed = () => this.invalidate();
    const publish = () => this.publish();
    const hideSeek = () => deps.companions.hideSeekActive();
    this.sleepWatch = new SleepWatch(deps.clock);
    this.session = new PackageSession(deps, {
      disposed: () => this.disposed,
      petChanged: (petId) => {
        this.entrance.resetAttempts();
        this.catalogLoader.switchTo(petId);
      },
      reloadClips: (petId) => void this.catalogLoader.load(petId),
      packageReset: () => this.resetForPackage(),
      changed,
    });
    this.catalogLoader = new ClipCatalogLoader(deps, changed, (catalog) => this.adoptCatalog(catalog));
    this.player = new ClipPlayer(deps, this.sleepWatch, {
      hideSeek,
      packageRequest: () => this.session.packageRequest,
      petRevealed: () => this.entrance.petRevealed,
      startupEntrance: () => this.entrance.startupEntrance,
      dragging: () => this.pointer.dragging,
      onNoClipsLeft: () => {
        this.entrance.conceal();
        deps.companions.hideSpeech("no-webp-clips");
        deps.api.hidePetWindow(this.session.loadedPackage).catch(() => undefined);
      },
      changed,
      lettersMoved: publish,
    });
    this.typingCompanion = new TypingCompanion(deps, this.player, this.sleepWatch, {
      typingClip: () => this.catalogLoader.catalog.typingClip,
      busy: () => !this.entrance.petRevealed || this.entrance.startupEntrance || hideSeek() || this.pointer.dragging,
      packageRequest: () => this.session.packageRequest,
      species: () => this.session.runtime?.species,
      changed,
      symbolsChanged: () => {
        this.noteSymbols();
        publish();
      },
    });
    this.pointer = new PointerGestures(deps, this.player, this.sleepWatch, {
      hideSeek,
      hasRuntime: () => this.session.runtime !== null,
      anchor: () => this.petAnchor(),
      hitbox: () => this.hitboxWindowRect(),
      box: () => this.box(),
      afterDrag: () => this.entrance.applyWindowSize(),
      changed,
    });
    this.entrance = new PetEntrance(deps, this.player, {
      runtime: () => this.session.runtime,
      petId: () => this.session.petId,
      loadedPackage: () => this.session.loadedPackage,
      packageRequest: () => this.session.packageRequest,
      startupReady: () => this.session.startupReady,
      petVisible: () => this.petVisible,
      catalog: () => this.catalogLoader.catalog,
      box: () => this.box(),
      disposed: () => this.disposed,
      stopDragging: () => this.pointer.stopDragging(),
      startIdle: () => void this.player.playNextAuto(),
      changed,
    });
    this.lastPrefs = deps.prefs.get();
    this.view = this.buildView();
  }

  // ---- start and stop

  start(): void {
    const { deps } = this;
    const { api } = deps;
    this.sleepWatch.noteInput();
    api.hidePetBubble().catch(() => undefined);
    this.session.start();
    this.disposers.push(() => this.session.dispose());
    this.disposers.push(deps.prefs.subscribe(() => this.onPreferences()));
    this.disposers.push(api.onLocalClipProgress((p) => this.catalogLoader.onClipProgress(p)));
    this.disposers.push(api.onUserVisibilityChanged((v) => this.onUserVisibility(v)));
    this.disposers.push(api.onActionPlay((p) => void this.onActionPlay(p)));
    this.disposers.push(api.onExitRequest(() => void this.onExitRequest()));
    this.disposers.push(api.onResetPosition(() => void this.onResetPosition()));
    if (deps.inShell) this.disposers.push(api.onTypingPulse(() => this.typingCompanion.onPulse()));
    this.disposers.push(api.onPointerNear((p) => this.onPointerNear(p)));

    const onHidden = () => {
      if (document.visibilityState === "hidden") this.pointer.forceEndDrag("document-hidden");
    };
    document.addEventListener("visibilitychange", onHidden);
    this.disposers.push(() => document.removeEventListener("visibilitychange", onHidden));
    void this.session.followSelection();
    this.invalidate();
  }

  dispose(): void {
    this.disposed = true;
    this.typingCompanion.stop(true);
    this.stopLoop();
    for (const off of this.disposers.splice(0)) off();
    this.pointer.dispose();
    this.player.frame.dispose();
  }

  // ---- what the units share

  private get prefs(): Preferences {
    return this.deps.prefs.get();
  }

  private get petVisible(): boolean {
    return this.petVisibleOverride ?? this.prefs.petVisible;
  }

  private get hideSeek(): boolean {
    return this.deps.companions.hideSeekActive();
  }

  /** A new package: every unit that plays, shows or counts input starts over. */
  private resetForPackage(): void {
    this.typingCompanion.stop(true);
    this.player.reset();
    this.entrance.reset();
    this.deps.companions.resetSpeech();
    this.player.frame.clear();
    this.sleepWatch.reset(this.deps.clock.now());
  }

  private adoptCatalog(catalog: ClipCatalog): void {
    if (catalog.petId !== this.session.petId) return;
    this.player.adopt(catalog);
    this.entrance.resetAttempts();
    this.typingCompanion.catalogChanged();
    this.deps.debug("pet-local-clips-loaded", {
      petId: this.session.petId,
      clips: [...catalog.clipMap.keys()],
      pool: this.player.idlePool(),
    });
    this.entrance.visibilitySync();
    this.invalidate();
  }

  box(): Size {
    return spriteBoxSize(this.session.runtime?.sprite.hitbox ?? null, this.prefs.scale);
  }

  /** The rectangle given to the back end to place the menu and bubble around the pet. */
  petAnchor(): PetMenuAnchor {
    const visible = this.player.frame.visibleClientRect();
    const rect = visible ?? this.hitboxWindowRect() ?? spriteBoxInWindow(this.deps.viewport(), this.box());
    return { left: rect.x, top: rect.y, width: rect.width, height: rect.height };
  }

  private hitboxWindowRect(): Rect | null {
    const runtime = this.session.runtime;
    if (!runtime) return null;
    const box = spriteBoxInWindow(this.deps.viewport(), this.box());
    return hitboxInWindow(box, runtime.sprite.hitbox, this.prefs.scale);
  }

  // ---- events

  private onUserVisibility(visible: unknown): void {
    if (visible === false) {
      this.deps.companions.hideSpeech("user-hide");
      this.petVisibleOverride = false;
      this.invalidate();
    } else if (visible === true) {
      this.petVisibleOverride = true;
      this.entrance.visibilitySync();
      this.invalidate();
    }
  }

  private onPreferences(): void {
    const prev = this.lastPrefs;
    const next = this.prefs;
    this.lastPrefs = next;
    this.petVisibleOverride = null;
    if (next.sleepAfterSeconds !== prev.sleepAfterSeconds) this.sleepWatch.noteInput();
    if (next.clickThrough && !prev.clickThrough && !this.hideSeek) this.pointer.clickThroughEnabled();
    if (!next.typingCompanionEnabled && this.typingCompanion.typing) this.typingCompanion.stop(true);
    this.invalidate();
  }

  private async onActionPlay(payload: unknown): Promise<void> {
    const { deps, session } = this;
    const request = parsePlayRequest(payload);
    if (!request) return;
    const { clipKey, petId, selectionRevision } = request;
    deps.debug("pet-action-play", request);
    if (
      petId !== null &&
      selectionRevision !== null &&
      (petId !== session.petId || selectionRevision !== session.revision)
    )
      return deps.debug("pet-action-play-stale", request);
    this.typingCompanion.stop(true);
    deps.companions.hideSpeech("menu-action");
    this.sleepWatch.noteInput();
    this.sleepWatch.setAsleep(false);
    this.player.cancelPending();
    deps.api.hidePetBubble().catch(() => undefined);
    const loop = clipKey === SLEEP_LOOP;
    await this.player.start({ clipKey, loop, enterSleepMode: loop });
  }

  /** The pointer came near the window (or left it): what the window takes follows at once. */
  private onPointerNear(payload: unknown): void {
    this.pointer.onPointerNear(payload);
    if (this.disposed || !this.session.runtime || this.hideSeek) return;
    this.pointer.updatePassthrough(this.deps.clock.now());
  }

  private async onExitRequest(): Promise<void> {
    if (this.exiting) return;
    this.exiting = true;
    try {
      await this.deps.companions.cancelHideSeek("package-change");
      await this.deps.api.finishPetExit();
    } catch (err) {
      this.exiting = false;
      console.error("[pet] exit failed", err);
    }
  }

  private async onResetPosition(): Promise<void> {
    const runtime = this.session.runtime;
    if (!runtime || this.pointer.dragging) return;
    await this.deps.companions.cancelHideSeek("package-change");
    try {
      await this.deps.api.resetPetPosition(runtime.defaultPosition.x, runtime.defaultPosition.y);
    } catch (err) {
      console.error("[pet] reset position failed", err);
    }
  }

  // ---- reactions to changed inputs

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
    const c = this.catalogLoader.catalog;
    const { session, entrance } = this;
    const visibilityKey = [
      c.error,
      c.loading,
      c.sitLoopCount,
      entrance.frameAttempt,
      session.petId,
      session.startupReady,
    ].join("|");
    if (visibilityKey !== this.lastVisibilityKey) {
      this.lastVisibilityKey = visibilityKey;
      if (session.startupReady && session.petId && !this.hideSeek) entrance.visibilitySync();
    }
    const box = this.box();
    const sizeKey = [
      session.runtimeSerial,
      session.runtime ? 1 : 0,
      box.width,
      box.height,
      this.petVisible,
      session.startupReady,
      c.generation,
      entrance.frameAttempt,
      entrance.entranceRequest,
    ].join("|");
    if (sizeKey !== this.lastSizeKey && !this.pointer.dragging) {
      this.lastSizeKey = sizeKey;
      if (session.runtime) void entrance.applyWindowSize();
    }
    this.player.frame.setBox(box);
    this.deps.companions.contextChanged();
    // A pet the user hid has nothing to show: its loop sleeps until it is shown again, and the
    // first wake then finds the clip's frame for that moment.
    if (session.runtime && this.petVisible) this.startLoop();
    else this.stopLoop();
    this.publish();
  }

  // ---- view state

  private buildView(): ViewState {
    const box = this.box();
    const sleeping = this.player.clipKey === SLEEP_LOOP;
    return {
      phase: phaseDecisions(this.entrance.phaseInputs()).phase,
      runtimeKnown: this.session.runtime !== null,
      box,
      hideSeek: this.hideSeek,
      hideSeekLayer: this.deps.companions.hideSeekLayer()?.attemptId ?? null,
      sleep: sleeping
        ? sleepOverlayLayout(box, this.session.runtime?.sleepSymbolArea, this.sleepWatch.letterRect)
        : null,
      symbols: this.typingCompanion.symbols,
      regionOverlay: this.prefs.devPetRegionOverlay && !this.hideSeek,
    };
  }

  private publish(): void {
    this.showClipKey();
    const next = this.buildView();
    const prev = this.view;
    const same =
      prev.phase === next.phase &&
      prev.runtimeKnown === next.runtimeKnown &&
      prev.box.width === next.box.width &&
      prev.box.height === next.box.height &&
      prev.hideSeek === next.hideSeek &&
      prev.hideSeekLayer === next.hideSeekLayer &&
      prev.symbols === next.symbols &&
      prev.regionOverlay === next.regionOverlay &&
      JSON.stringify(prev.sleep) === JSON.stringify(next.sleep);
    if (same) return;
    this.view = next;
    for (const l of this.viewListeners) l();
  }

  getView = (): ViewState => this.view;

  /** The sprite element (null when it goes): its `data-clip` names the clip playing. */
  attachSprite = (el: HTMLElement | null): void => {
    this.sprite = el;
    this.showClipKey();
  };

  private showClipKey(): void {
    const key = this.player.clipKey ?? "";
    if (this.sprite && this.sprite.dataset.clip !== key) this.sprite.dataset.clip = key;
  }

  subscribeView = (listener: () => void): (() => void) => {
    this.viewListeners.add(listener);
    return () => this.viewListeners.delete(listener);
  };

  // ---- the loop

  /**
   * An input changed: a clip that plays keeps its next frame's wake (or an earlier one, for a
   * clip just started); otherwise the loop runs soon (an idle clip may have to start).
   */
  private startLoop(): void {
    if (this.pointer.dragging) return this.wakeNextFrame();
    const next = this.player.msUntilNextFrame(this.deps.clock.now());
    this.wakeIn(next === null ? 0 : this.stepCap(Math.min(IDLE_WAKE_MS, next)));
  }

  /** While the sleep letters float or symbols rise, the loop wakes often enough to move them on. */
  private stepCap(ms: number): number {
    if (this.letters.length > 0 || this.letterImage) ms = Math.min(ms, SLEEP_Z_STEP_MS);
    if (this.spritesOnLayer && this.typingCompanion.symbols.length > 0) ms = Math.min(ms, SYMBOL_STEP_MS);
    return ms;
  }

  private stopLoop(): void {
    if (this.frameHandle !== null) this.deps.scheduler.cancelFrame(this.frameHandle);
    this.frameHandle = null;
    this.deps.scheduler.clearTimeout(this.wakeTimer);
    this.wakeTimer = undefined;
    this.wakeAt = Infinity;
  }

  /** Runs the loop's work in `ms` (or sooner when a wake is already due sooner). */
  private wakeIn(ms: number): void {
    if (this.disposed || this.frameHandle !== null) return;
    const at = this.deps.clock.now() + ms;
    if (this.wakeTimer !== undefined && this.wakeAt <= at) return;
    this.deps.scheduler.clearTimeout(this.wakeTimer);
    this.wakeAt = at;
    this.wakeTimer = this.deps.scheduler.setTimeout(this.onWake, ms);
  }

  /** Runs the loop's work on the next animation frame (a drag follows the pointer frame by frame). */
  private wakeNextFrame(): void {
    if (this.disposed || this.frameHandle !== null) return;
    this.deps.scheduler.clearTimeout(this.wakeTimer);
    this.wakeTimer = undefined;
    this.wakeAt = Infinity;
    this.frameHandle = this.deps.scheduler.requestFrame(this.onWake);
  }

  private readonly onWake = () => {
    this.frameHandle = null;
    this.wakeTimer = undefined;
    this.wakeAt = Infinity;
    if (this.disposed || !this.session.runtime || !this.petVisible) return;
    this.tick();
    if (this.pointer.dragging) this.wakeNextFrame();
    else
      this.wakeIn(
        this.stepCap(Math.min(IDLE_WAKE_MS, this.player.msUntilNextFrame(this.deps.clock.now()) ?? IDLE_WAKE_MS)),
      );
  };

  /** One wake's work. */
  tick(): void {
    if (this.hideSeek) {
      this.pointer.forgetPassthrough();
      return;
    }
    const now = this.deps.clock.now();
    this.pointer.followDrag();
    // the frame and the sprites over it reach the sprite layer together
    this.player.frame.batch(() => {
      this.player.advance(now);
      this.moveSprites(now);
    });
    if (!this.player.playing && !this.entrance.startupEntrance && !this.sleepWatch.asleep)
      void this.player.playNextAuto();
    this.pointer.updatePassthrough(now);
    this.deps.companions.fireDue(this.entrance.startupEntrance);
  }

  /**
   * Whether the window's sprite layer draws the sleep letters and the typing symbols (drawn
   * into images by the page) over the frame it draws; else the page shows them itself.
   */
  get spritesOnLayer(): boolean {
    return this.player.frame.layered && canDrawTextImages();
  }

  /**
   * The sleep overlay's letters (none when it is gone). Their float is moved on by the loop,
   * together with the clip's frames, rather than by the style sheet on every display refresh.
   */
  attachSleepLetters(letters: HTMLElement[]): void {
    this.letters = letters;
    this.lettersSince = this.deps.clock.now();
    this.moveSprites(this.lettersSince);
    if (letters.length > 0) this.invalidate();
  }

  /**
   * With the sprite layer: the letter drawn into an image (null when the overlay is gone). The
   * layer then draws the letters over the frame, where the page would lay them out.
   */
  attachSleepLetterImage(letter: SleepLetterImage | null): void {
    this.letterImage = letter;
    this.lettersSince = this.deps.clock.now();
    if (letter) this.player.frame.defineImage(SLEEP_LETTER_SPRITE, letter.url);
    this.moveSprites(this.lettersSince);
    if (letter) this.invalidate();
  }

  /** With the sprite layer: a symbol's text drawn into an image at `fontSize`. */
  attachSymbolImage(text: string, fontSize: number, image: TextImage): void {
    const key = `${text}|${fontSize}`;
    if (this.symbolImages.get(key)?.image === image) return;
    // a few texts per species; a new size (the pet scaled) starts over
    if (this.symbolImages.size >= 32) this.symbolImages.clear();
    const id = `symbol-${++this.symbolImageCount}`;
    this.symbolImages.set(key, { id, image });
    this.player.frame.defineImage(id, image.url);
    this.moveSprites(this.deps.clock.now());
  }

  hasSymbolImage(text: string, fontSize: number): boolean {
    return this.symbolImages.has(`${text}|${fontSize}`);
  }

  /** Each symbol rises from when it first shows; with the layer, the loop moves it on from then. */
  private noteSymbols(): void {
    const now = this.deps.clock.now();
    const symbols = this.typingCompanion.symbols;
    const ids = new Set(symbols.map((s) => s.id));
    for (const id of [...this.symbolsSince.keys()]) if (!ids.has(id)) this.symbolsSince.delete(id);
    let fresh = false;
    for (const s of symbols)
      if (!this.symbolsSince.has(s.id)) {
        this.symbolsSince.set(s.id, now);
        fresh = true;
      }
    if (fresh && this.spritesOnLayer) this.invalidate();
  }

  /**
   * Moves the letters' float and the symbols' rise on to `now`: the page's letters, or the
   * sprites the layer draws. A symbol whose rise is over goes, as its animation's end does on
   * the page.
   */
  private moveSprites(now: number): void {
    const sprites: OverlaySprite[] = [];
    const layout = this.view.sleep;
    if (layout) {
      const pose = (i: number) => sleepLetterAt(now - this.lettersSince, layout.delays[i] ?? 0, layout.dx, layout.dy);
      this.letters.forEach((el, i) => {
        const s = pose(i);
        el.style.opacity = String(s.opacity);
        el.style.transform = s.transform;
      });
      const letter = this.letterImage;
      if (letter)
        layout.delays.forEach((_, i) => {
          const s = pose(i);
          const rect = textImageRect(letter, layout.left + s.x, layout.top + s.y, s.scale);
          sprites.push({ image: SLEEP_LETTER_SPRITE, rect, opacity: s.opacity });
        });
    }
    if (!this.spritesOnLayer) return;
    const over: number[] = [];
    for (const symbol of this.typingCompanion.symbols) {
      const l = typingSymbolLayout(this.view.box, symbol);
      const at = symbolRiseAt(now - (this.symbolsSince.get(symbol.id) ?? now), l);
      if (!at) {
        over.push(symbol.id);
        continue;
      }
      const drawn = this.symbolImages.get(`${symbol.text}|${l.fontSize}`);
      if (drawn)
        sprites.push({
          image: drawn.id,
          rect: textImageRect(drawn.image, l.left + at.x, l.top + at.y),
          opacity: at.opacity,
        });
    }
    this.player.frame.setSprites(sprites);
    for (const id of over) this.typingCompanion.removeSymbol(id);
  }

  /** What the speech, alert and hide-and-seek companions read and do on the page. */
  companionHost(): CompanionHost {
    return {
      mounted: () => !this.disposed,
      petId: () => this.session.petId,
      loadedPackage: () => this.session.loadedPackage,
      packageRequest: () => this.session.packageRequest,
      catalog: () => this.catalogLoader.catalog,
      petVisible: () => this.petVisible,
      prefs: () => this.prefs,
      petRevealed: () => this.entrance.petRevealed,
      startupEntrance: () => this.entrance.startupEntrance,
      dragging: () => this.pointer.dragging,
      loadFrames: (clip) => this.player.loadFrames(clip),
      prepare: () => {
        this.typingCompanion.stop(true);
        this.player.cancelPending();
        this.sleepWatch.setAsleep(false);
      },
      restored: (samePackage) => {
        if (samePackage) {
          this.sleepWatch.noteInput();
          this.player.frame.clear();
        }
        this.invalidate();
      },
      spriteSize: () => this.box(),
      changed: () => this.invalidate(),
      anchor: () => this.petAnchor(),
      runtimeLoaded: () => this.session.runtime !== null,
    };
  }

  /** Drives a game layer on the page's clock and scheduler. */
  hideSeekRunner(state: HideSeekLayerState, els: LayerElements): HideSeekLayerRunner {
    const { deps } = this;
    return new HideSeekLayerRunner(state, els, {
      api: deps.api,
      clock: deps.clock,
      scheduler: deps.scheduler,
      finish: (reason) => deps.companions.finishHideSeek(reason),
    });
  }

  get companions(): PetCompanions {
    return this.deps.companions;
  }

  // ---- the page's handles (the view's event handlers and what tests read)

  get frame(): FrameHolder {
    return this.player.frame;
  }

  get frameCache(): FrameCache {
    return this.player.frameCache;
  }

  get actionClipKey(): string | null {
    return this.player.clipKey;
  }

  get asleep(): boolean {
    return this.sleepWatch.asleep;
  }

  get petId(): string | null {
    return this.session.petId;
  }

  get runtime(): PetRuntimeConfig | null {
    return this.session.runtime;
  }

  get loadedPackage(): PetPackage | null {
    return this.session.loadedPackage;
  }

  get petRevealed(): boolean {
    return this.entrance.petRevealed;
  }

  get dragging(): boolean {
    return this.pointer.dragging;
  }

  get catalog(): ClipCatalog {
    return this.catalogLoader.catalog;
  }

  applyPackage(pkg: PetPackage | null, revision: number, petId: string): Promise<void> {
    return this.session.apply(pkg, revision, petId);
  }

  attachCaptureElement(el: HTMLElement | null): void {
    this.pointer.attachCaptureElement(el);
  }

  onCanvasPointerDown(e: PointerEvent): void {
    this.pointer.onCanvasPointerDown(e);
  }

  onPointerMove(e: PointerEvent): void {
    this.pointer.onPointerMove(e);
  }

  onPointerUp(e: PointerEvent, cancelled: boolean): void {
    this.pointer.onPointerUp(e, cancelled);
  }

  onLostPointerCapture(e: PointerEvent): void {
    this.pointer.onLostPointerCapture(e);
  }

  onWheel(e: { clientX: number; clientY: number; deltaY: number }): boolean {
    return this.pointer.onWheel(e);
  }

  removeSymbol(id: number): void {
    this.typingCompanion.removeSymbol(id);
  }

  /** The layers of the region overlay (debug aid), in window coordinates. */
  regionLayers(): { window: Rect; sprite: Rect; hitbox: Rect | null; visible: Rect | null } {
    const inner = this.deps.viewport();
    return {
      window: { x: 0, y: 0, width: inner.width, height: inner.height },
      sprite: spriteBoxInWindow(inner, this.box()),
      hitbox: this.hitboxWindowRect(),
      visible: this.player.frame.visibleClientRect(),
    };
  }

  /** For tests: whether the typing companion holds the pet. */
  isTyping(): boolean {
    return this.typingCompanion.typing;
  }

  /** For tests: the ordered idle pool. */
  idlePool(): readonly string[] {
    return this.player.idlePool();
  }
}
