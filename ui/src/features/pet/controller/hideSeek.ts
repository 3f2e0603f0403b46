// The hide-and-seek session of the pet page: starting an attempt on "hide-seek-begin" (frames
// loaded, the pet window stretched over the monitor with `enter_hide_seek`, the mouse read), the
// game layer driven once per animation frame, and finishing, which always gives the window back
// with `exit_hide_seek` once it was taken. Every wait is followed by a staleness test; a failed
// restore keeps the attempt "finishing" and any later finish tries it again.
import type { PetPackage, Point, Preferences, Rect } from "@/types";
import type { PetApi } from "@/features/pet/api";
import { SIT_IDLE, type ClipCatalog, type PlayableClip } from "@/features/pet/utils/clips";
import type { Size } from "@/features/pet/utils/geometry";
import { BASE_HEIGHT_PER_SCALE, HIDE_SEEK_ROUNDS, HideSeekGame } from "@/features/pet/utils/hideSeekGame";
import { shuffledOrder } from "@/lib/playback/hideSeekPlacement";
import type { PetClock, PetScheduler } from "@/lib/time";

export type HideSeekStatus = "idle" | "starting" | "running" | "finishing";

/** What the session reads and does on the pet page. */
export interface HideSeekHost {
  mounted(): boolean;
  petId(): string | null;
  loadedPackage(): PetPackage | null;
  packageRequest(): number;
  catalog(): ClipCatalog;
  /** The page's own idea of whether the pet is shown (events may be ahead of preferences). */
  petVisible(): boolean;
  prefs(): Preferences;
  petRevealed(): boolean;
  startupEntrance(): boolean;
  dragging(): boolean;
  loadFrames(clip: PlayableClip): Promise<HTMLImageElement[]>;
  /** Typing companion stopped, pending playback cancelled, asleep cleared. */
  prepare(): void;
  hideSpeech(reason: string): void;
  /** The window is back: restart the sleep countdown and let playback draw afresh. */
  restored(samePackage: boolean): void;
  spriteSize(): Size;
  changed(): void;
}

export interface HideSeekDeps {
  api: Pick<PetApi, "enterHideSeek" | "exitHideSeek" | "getMousePosition">;
  clock: PetClock;
  scheduler: PetScheduler;
  random: () => number;
  newId: () => string;
  trace(event: string, fields: Record<string, unknown>): void;
}

interface Attempt {
  id: string;
  petId: string;
  request: number;
  fingerprint: string;
  scale: number;
  visible: boolean;
  cancelled: boolean;
  enter: Promise<unknown> | null;
  cleanup: Promise<void> | null;
}

/** What the layer draws: the game and the two clips with their decoded frames. */
export interface HideSeekLayerState {
  attemptId: string;
  game: HideSeekGame;
  hideFrames: HTMLImageElement[];
  idleFrames: HTMLImageElement[];
  idleClip: PlayableClip;
  spriteSize: Size;
}

class Stale extends Error {
  constructor(readonly reason: string) {
    super(reason);
  }
}

function clipFingerprint(clip: PlayableClip | null | undefined): unknown {
  return clip ? [clip.version, clip.frames] : null;
}

export class HideSeekSession {
  private attempt: Attempt | null = null;
  private _status: HideSeekStatus = "idle";
  private _layer: HideSeekLayerState | null = null;
  private host: HideSeekHost | null = null;

  constructor(private readonly deps: HideSeekDeps) {}

  attach(host: HideSeekHost): void {
    this.host = host;
  }

  get status(): HideSeekStatus {
    return this._status;
  }

  get active(): boolean {
    return this._status !== "idle";
  }

  get layer(): HideSeekLayerState | null {
    return this._layer;
  }

  private setStatus(status: HideSeekStatus): void {
    this._status = status;
    this.host?.changed();
  }

  private fingerprint(host: HideSeekHost): string {
    const c = host.catalog();
    return JSON.stringify([host.petId(), clipFingerprint(c.hideSeekClip), clipFingerprint(c.clipMap.get(SIT_IDLE))]);
  }

  private visibleNow(host: HideSeekHost): boolean {
    return host.petVisible() && host.prefs().petVisible;
  }

  private isStale(a: Attempt): boolean {
    const host = this.host;
    return (
      !host ||
      !host.mounted() ||
      this.attempt !== a ||
      a.cancelled ||
      host.petId() !== a.petId ||
      !this.visibleNow(host) ||
      host.packageRequest() !== a.request ||
      host.prefs().scale !== a.scale ||
      this.fingerprint(host) !== a.fingerprint
    );
  }

  /** "hide-seek-begin". */
  async begin(): Promise<void> {
    const host = this.host;
    if (!host) return;
    if (this.attempt) {
      if (this.attempt.cancelled) await this.finish("retry").catch(() => undefined);
      return;
    }
    const pkg = host.loadedPackage();
    const petId = host.petId();
    const catalog = host.catalog();
    const hideClip = catalog.hideSeekClip;
    const idleClip = catalog.clipMap.get(SIT_IDLE);
    if (
      !host.mounted() ||
      !petId ||
      pkg?.petId !== petId ||
      catalog.petId !== petId ||
      !hideClip ||
      hideClip.frames.length !== HIDE_SEEK_ROUNDS ||
      !idleClip ||
      idleClip.frames.length === 0 ||
      !this.visibleNow(host) ||
      !host.petRevealed() ||
      host.startupEntrance() ||
      host.dragging()
    )
      return;
    const a: Attempt = {
      id: this.deps.newId(),
      petId,
      request: host.packageRequest(),
      fingerprint: this.fingerprint(host),
      scale: host.prefs().scale,
      visible: true,
      cancelled: false,
      enter: null,
      cleanup: null,
    };
    this.attempt = a;
    this.setStatus("starting");
    host.prepare();
    host.hideSpeech("hide-seek-start");
    try {
      const [hideFrames, idleFrames] = await Promise.all([host.loadFrames(hideClip), host.loadFrames(idleClip)]);
      if (this.isStale(a)) throw new Stale("stale-load");
      const broken = (img: HTMLImageElement) => !(img.naturalWidth > 0 && img.naturalHeight > 0);
      if (
        hideFrames.length !== HIDE_SEEK_ROUNDS ||
        idleFrames.length === 0 ||
        [...hideFrames, ...idleFrames].some(broken)
      )
        throw new Error("Invalid hide-seek images");
      const enter = this.deps.api.enterHideSeek(a.id, petId, pkg.selectionRevision);
      a.enter = enter;
      const { viewport, original } = await enter;
      if (this.isStale(a)) throw new Stale("stale-entry");
      const mouse: Point = await this.deps.api.getMousePosition();
      if (this.isStale(a)) throw new Stale("stale-mouse");
      const aspects = hideFrames.map((img) => img.naturalWidth / img.naturalHeight);
      const screen: Rect = { x: 0, y: 0, width: viewport.width, height: viewport.height };
      const game = new HideSeekGame({
        screen,
        original: { ...original, x: original.x - viewport.x, y: original.y - viewport.y },
        baseHeight: BASE_HEIGHT_PER_SCALE * a.scale,
        aspect: aspects[0],
        variantAspects: aspects,
        frameOrder: shuffledOrder(HIDE_SEEK_ROUNDS, this.deps.random),
        now: this.deps.clock.now(),
        mouse,
        random: this.deps.random,
      });
      this._layer = { attemptId: a.id, game, hideFrames, idleFrames, idleClip, spriteSize: host.spriteSize() };
      this.setStatus("running");
    } catch (err) {
      if (err instanceof Stale) {
        await this.finish(err.reason).catch(() => undefined);
        return;
      }
      console.warn("[hide-seek] start failed", err);
      if (this.attempt === a && !a.cancelled) await this.finish("start-failed").catch(() => undefined);
    }
  }

  /** While an attempt exists, a changed pet, visibility, scale or clip set ends it. */
  checkContext(): void {
    const a = this.attempt;
    if (!a || a.cancelled || this._status !== "running") return;
    if (this.isStale(a)) void this.finish("context-changed").catch(() => undefined);
  }

  finish(reason: string): Promise<void> {
    const a = this.attempt;
    if (!a) return Promise.resolve();
    a.cancelled = true;
    if (a.cleanup) return a.cleanup;
    this.setStatus("finishing");
    this.deps.trace("hide-seek-finish", { reason, sessionId: a.id });
    const task = (async () => {
      if (a.enter) {
        await a.enter.catch(() => undefined);
        await this.deps.api.exitHideSeek(a.id);
      }
      if (this.attempt !== a) return;
      this.attempt = null;
      this._layer = null;
      const host = this.host;
      host?.restored(host.packageRequest() === a.request);
      this.setStatus("idle");
    })();
    a.cleanup = task;
    return task.catch((err) => {
      a.cleanup = null;
      console.warn("[hide-seek] window restore failed", err);
      throw err;
    });
  }
}
