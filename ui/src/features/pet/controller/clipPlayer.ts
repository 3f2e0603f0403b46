// `ClipPlayer`: the one owner of the clip in the pet's frame holder. It keeps the playable clips of
// the current pet and their idle pool, starts clips (requested, idle, random, the sleep loop),
// advances the current one per animation frame, prefetches the next idle clip, and lends the
// frame holder to the typing companion while it holds the pet.
import type { PlayableClip, ClipCatalog, CatalogActionDefinition } from "@/features/pet/utils/clips";
import { buildIdlePool, chooseNextIdleClip, chooseOtherClip, SLEEP_LOOP } from "@/features/pet/utils/clips";
import { FrameCache } from "@/lib/playback/frameCache";
import { FrameHolder } from "@/features/pet/utils/frameHolder";
import { LoopTimeline, OneShotTimeline, type Timeline } from "@/lib/playback/timeline";
import type { PetControllerDeps } from "./deps";
import type { SleepWatch } from "./sleepWatch";

export const EMPTY_POOL_RETRY_MS = 5000;

export interface StartClipOptions {
  clipKey: string;
  loop?: boolean;
  enterSleepMode?: boolean;
  fromAuto?: boolean;
}

/** What the player reads from the rest of the page. */
export interface ClipPlayerHost {
  hideSeek(): boolean;
  packageRequest(): number;
  petRevealed(): boolean;
  startupEntrance(): boolean;
  dragging(): boolean;
  /** Every clip failed to draw: the pet can no longer be shown. */
  onNoClipsLeft(): void;
  changed(): void;
  /** The sleep letters moved (the view must follow at once). */
  lettersMoved(): void;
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

type PlayerDeps = Pick<
  PetControllerDeps,
  "api" | "clock" | "random" | "debug" | "decode" | "prefs" | "companions" | "spriteLayer"
>;

export class ClipPlayer {
  readonly frame: FrameHolder;
  readonly frameCache: FrameCache;
  private current: string | null = null;
  private clips = new Map<string, PlayableClip>();
  private pool: string[] = [];
  private definitions: CatalogActionDefinition[] = [];
  private playback: FramePlayback | null = null;
  private next: PrefetchedClip | null = null;
  private request = 0;
  private auto = false;
  private idleStarting = false;
  private retryAt = 0;

  constructor(
    private readonly deps: PlayerDeps,
    private readonly sleep: SleepWatch,
    private readonly host: ClipPlayerHost,
  ) {
    this.frameCache = new FrameCache(deps.decode);
    this.frame = new FrameHolder({ width: 256, height: 256 }, deps.spriteLayer ?? null);
  }

  /** The clip the pet shows (or is about to show); null between clips. */
  get clipKey(): string | null {
    return this.current;
  }

  /** Whether the current clip was chosen by the page (idle, typing) rather than requested. */
  get fromAuto(): boolean {
    return this.auto;
  }

  get playing(): boolean {
    return this.playback !== null;
  }

  get clipCount(): number {
    return this.clips.size;
  }

  has(key: string): boolean {
    return this.clips.has(key);
  }

  idlePool(): readonly string[] {
    return this.pool;
  }

  /** Takes the clips of a freshly loaded catalog. */
  adopt(catalog: ClipCatalog): void {
    this.clips = new Map(catalog.clipMap);
    if (this.sleep.asleep && !this.clips.has(SLEEP_LOOP)) {
      this.sleep.setAsleep(false);
      this.playback = null;
      this.current = null;
    }
    this.definitions = catalog.catalogActions;
    this.pool = buildIdlePool(this.clips.keys(), this.definitions);
  }

  /** A new package: nothing plays, nothing is cached, no clips are known. */
  reset(): void {
    this.request++;
    this.playback = null;
    this.next = null;
    this.frameCache.clear();
    this.frame.retain([]);
    this.clips = new Map();
    this.pool = [];
    this.definitions = [];
    this.sleep.setAsleep(false);
    this.current = null;
    this.auto = false;
    this.idleStarting = false;
  }

  async start(options: StartClipOptions): Promise<void> {
    const { deps, host } = this;
    const key = options.clipKey.trim();
    if (host.hideSeek() || !key) return;
    const clip = this.clips.get(key);
    if (!clip) return deps.debug("action-clip-unresolved", { clipKey: key });
    const loop = options.loop === true && key === SLEEP_LOOP;
    const enterSleepMode = options.enterSleepMode ?? loop;
    this.sleep.setAsleep(key === SLEEP_LOOP && enterSleepMode);
    deps.debug("action-clip-start", { clipKey: key, format: clip.format, loop });
    this.auto = options.fromAuto === true || loop;
    this.current = key;
    this.sleep.setLetterRect(null);
    host.changed();

    const request = ++this.request;
    const pkgRequest = host.packageRequest();
    this.playback = null;
    const prefetched = loop ? null : this.next;
    if (!loop) this.next = null;
    try {
      let frames: HTMLImageElement[] | null = null;
      if (prefetched && prefetched.clip === clip) frames = await prefetched.frames;
      if (!frames) frames = await this.frameCache.load(clip);
      if (request !== this.request || pkgRequest !== host.packageRequest()) return;
      if (frames.length === 0) throw new Error("WebP frame decode failed");
      if (!this.frame.show(frames[0])) throw new Error("Cannot draw WebP frame");
      const now = deps.clock.now();
      this.playback = {
        timeline: loop
          ? new LoopTimeline(frames.length, clip.fps, now)
          : new OneShotTimeline(frames.length, clip.fps, now),
        frames,
        lastIndex: 0,
        loop,
      };
      if (loop) {
        this.retain([clip]);
      } else {
        const nextKey = chooseNextIdleClip(this.pool, key, deps.random);
        const nextClip = nextKey ? (this.clips.get(nextKey) ?? null) : null;
        if (nextClip) {
          this.next = { clip: nextClip, frames: this.frameCache.load(nextClip).catch(() => null) };
        }
        this.retain([clip, nextClip]);
      }
      this.refreshLetters();
      host.changed(); // the loop wakes for the next frame
    } catch (err) {
      if (request !== this.request || pkgRequest !== host.packageRequest()) return;
      console.error("[webp] action unavailable", key, err);
      this.dropClip(key);
      this.current = null;
      if (this.clips.size === 0) {
        this.frame.clear();
        host.onNoClipsLeft();
      }
      host.changed();
    }
  }

  /** Starts the next idle clip, or the sleep loop once the idle time ran out. */
  async playNextAuto(): Promise<void> {
    const { host } = this;
    const now = this.deps.clock.now();
    if (host.hideSeek() || !host.petRevealed() || host.startupEntrance() || this.sleep.asleep || this.idleStarting)
      return;
    if (this.current !== null || now < this.retryAt) return;
    this.idleStarting = true;
    try {
      const due = this.sleep.isDue(now, {
        sleepAfterSeconds: this.deps.prefs.get().sleepAfterSeconds,
        hasSleepLoop: this.clips.has(SLEEP_LOOP),
        dragging: host.dragging(),
        startupEntrance: host.startupEntrance(),
        petRevealed: host.petRevealed(),
      });
      if (due) {
        await this.start({ clipKey: SLEEP_LOOP, loop: true, enterSleepMode: true });
        return;
      }
      if (this.pool.length === 0) this.pool = buildIdlePool(this.clips.keys(), this.definitions);
      if (this.pool.length === 0) {
        this.retryAt = now + EMPTY_POOL_RETRY_MS;
        return;
      }
      const prefetched = this.next?.clip.clipKey;
      const key =
        prefetched && this.pool.includes(prefetched)
          ? prefetched
          : chooseNextIdleClip(this.pool, this.current, this.deps.random);
      if (key) await this.start({ clipKey: key, fromAuto: true });
    } finally {
      this.idleStarting = false;
    }
  }

  finish(): void {
    this.playback = null;
    this.current = null;
    this.auto = false;
    this.host.changed();
    void this.playNextAuto();
  }

  /** A clip other than the current one, at random (the double click). */
  startRandom(): void {
    if (this.pool.length === 0) this.pool = buildIdlePool(this.clips.keys(), this.definitions);
    const key = chooseOtherClip(this.pool, this.current, this.deps.random);
    if (!key) return;
    this.idleStarting = false;
    this.start({ clipKey: key }).catch((err) => console.error("[pet] random action failed", err));
  }

  /** Stops the current clip and forgets any start in flight. */
  cancelPending(): void {
    this.request++;
    this.playback = null;
    this.next = null;
    this.idleStarting = false;
    this.auto = false;
    this.current = null;
    this.host.changed();
  }

  /** The pet woke up: whatever played stops, and an idle clip follows. */
  stopForWake(): void {
    this.request++;
    this.playback = null;
    this.next = null;
    this.current = null;
  }

  /** Milliseconds until the current clip's next frame is due (at least 1), or null without one. */
  msUntilNextFrame(now: number): number | null {
    const t = this.playback?.timeline;
    if (!t || t.fps <= 0) return null;
    const n = Math.floor((Math.max(0, now - t.startedAt) * t.fps) / 1000);
    const next = t.startedAt + ((n + 1) * 1000) / t.fps;
    return Math.max(1, Math.ceil(next - now));
  }

  /** Advances the current clip; draws only when the timeline's index changed. */
  advance(now: number): void {
    const fp = this.playback;
    if (!fp) return;
    const { index, completed } = fp.timeline.tick(now);
    if (index !== fp.lastIndex) {
      this.frame.show(fp.frames[index]);
      fp.lastIndex = index;
      if (this.current === SLEEP_LOOP) this.refreshLetters();
    }
    if (!fp.loop && completed) this.finish();
  }

  /**
   * Lends the frame holder to a still frame's owner (the typing companion): playback stops and `key`
   * becomes the current clip. Returns the hold's number, valid while `holds(number)`.
   */
  hold(key: string): number {
    const request = ++this.request;
    this.playback = null;
    this.next = null;
    this.current = key;
    this.auto = true;
    return request;
  }

  holds(request: number): boolean {
    return request === this.request;
  }

  /** Ends a hold of `key`; the idle clips take over again. */
  release(key: string): void {
    if (this.current !== key) return;
    this.current = null;
    this.auto = false;
  }

  drawStill(image: HTMLImageElement): void {
    this.frame.show(image);
  }

  loadFrames(clip: PlayableClip): Promise<HTMLImageElement[]> {
    return this.frameCache.load(clip);
  }

  /** Nothing shows: the frame holder is cleared and no clip is current. */
  blank(): void {
    this.frame.clear();
    this.current = null;
  }

  /** A clip that cannot be drawn leaves the clips and the idle pool. */
  dropClip(key: string): void {
    this.clips.delete(key);
    this.pool = this.pool.filter((k) => k !== key);
  }

  /** Only these clips' frames stay decoded, on the page and in the window's sprite layer. */
  private retain(clips: Array<PlayableClip | null>): void {
    this.frameCache.retain(clips);
    this.frame.retain(clips.flatMap((c) => c?.frames ?? []));
  }

  private refreshLetters(): void {
    if (this.current !== SLEEP_LOOP) return;
    if (this.sleep.setLetterRect(this.frame.visibleSpriteRect())) this.host.lettersMoved();
  }
}
