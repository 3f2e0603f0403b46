// `TypingCompanion`: while the user types, the pet shows its typing strip one frame per key
// pulse with symbols rising above it, and goes back to its idle clips after 3 s of quiet. It
// holds the clip player's frame holder for as long as it runs.
import { TYPING_CLIP_KEY, type PlayableClip } from "@/features/pet/utils/clips";
import { nextTypingIndex, TYPING_CHECK_MS, TYPING_IDLE_STOP_MS } from "@/features/pet/utils/typing";
import {
  emitSymbol,
  initialSymbolState,
  type TypingSymbol,
  type TypingSymbolState,
} from "@/lib/playback/typingSymbols";
import type { ClipPlayer } from "./clipPlayer";
import type { PetControllerDeps } from "./deps";
import type { SleepWatch } from "./sleepWatch";

/** What the companion reads from the rest of the page. */
export interface TypingHost {
  typingClip(): PlayableClip | null;
  /** Not revealed, entering, hiding or dragged: pulses are ignored. */
  busy(): boolean;
  packageRequest(): number;
  species(): string | undefined;
  changed(): void;
  /** The symbols changed (the view must follow at once). */
  symbolsChanged(): void;
}

type TypingDeps = Pick<PetControllerDeps, "clock" | "scheduler" | "random" | "debug" | "prefs">;

export class TypingCompanion {
  private active = false;
  private frames: HTMLImageElement[] | null = null;
  private index = -1;
  private lastPulseAt = 0;
  private token = 0;
  private clipIdentity: string | null = null;
  private timer: number | undefined;
  private symbolState: TypingSymbolState = initialSymbolState();
  private shown: TypingSymbol[] = [];

  constructor(
    private readonly deps: TypingDeps,
    private readonly player: ClipPlayer,
    private readonly sleep: SleepWatch,
    private readonly host: TypingHost,
  ) {}

  get typing(): boolean {
    return this.active;
  }

  get symbols(): TypingSymbol[] {
    return this.shown;
  }

  /** The identity of the catalog's typing strip: a rebuilt strip is another one. */
  identity(): string | null {
    const clip = this.host.typingClip();
    return clip ? `${clip.version}|${clip.frames.join("|")}` : null;
  }

  /** A new catalog: a strip that changed under a running companion ends it. */
  catalogChanged(): void {
    if (this.active && this.identity() !== this.clipIdentity) this.stop(true);
  }

  onPulse(): void {
    const clip = this.host.typingClip();
    if (!clip) return;
    const current = this.player.clipKey;
    if (
      !this.deps.prefs.get().typingCompanionEnabled ||
      this.host.busy() ||
      this.sleep.asleep ||
      !(current === null || current === TYPING_CLIP_KEY || this.player.fromAuto)
    ) {
      return;
    }
    const now = this.deps.clock.now();
    this.lastPulseAt = now;
    this.sleep.noteInput(now);
    if (!this.active || this.player.clipKey !== TYPING_CLIP_KEY) {
      this.begin(clip);
    } else {
      const count = this.frames?.length ?? clip.frames.length;
      this.index = nextTypingIndex(this.index, count);
      if (this.frames && this.frames.length > 0) this.player.drawStill(this.frames[this.index]);
    }
    const emitted = emitSymbol(this.symbolState, this.shown, now, this.host.species(), this.deps.random);
    if (emitted) {
      this.symbolState = emitted.state;
      this.shown = emitted.shown;
      this.host.symbolsChanged();
    }
  }

  /** Stops the companion; with `release` the pet goes back to its idle clips. */
  stop(release: boolean): void {
    if (!this.active) return;
    this.active = false;
    this.token++;
    this.frames = null;
    this.index = -1;
    this.shown = [];
    this.deps.scheduler.clearInterval(this.timer);
    this.timer = undefined;
    if (release) this.player.release(TYPING_CLIP_KEY);
    this.deps.debug("typing-stop", { releaseClip: release });
    this.host.changed();
    this.host.symbolsChanged();
  }

  /** A symbol's animation ended. */
  removeSymbol(id: number): void {
    const next = this.shown.filter((s) => s.id !== id);
    if (next.length === this.shown.length) return;
    this.shown = next;
    this.host.symbolsChanged();
  }

  private begin(clip: PlayableClip): void {
    const { deps, host, player } = this;
    this.active = true;
    this.index = 0;
    this.frames = null;
    const identity = this.identity();
    this.clipIdentity = identity;
    const hold = player.hold(TYPING_CLIP_KEY);
    const pkgRequest = host.packageRequest();
    const token = ++this.token;
    host.changed();
    const unchanged = () =>
      token === this.token &&
      player.holds(hold) &&
      pkgRequest === host.packageRequest() &&
      this.active &&
      deps.prefs.get().typingCompanionEnabled &&
      this.identity() === identity &&
      player.clipKey === TYPING_CLIP_KEY;
    player
      .loadFrames(clip)
      .then(
        (frames) => {
          if (!unchanged()) return;
          if (frames.length === 0) throw new Error("typing strip has no frames");
          this.frames = frames;
          player.drawStill(frames[this.index % frames.length]);
        },
        (err) => {
          if (!unchanged()) return;
          console.error("[typing] strip unavailable", err);
          this.stop(true);
        },
      )
      .catch((err) => {
        console.error("[typing] strip unavailable", err);
        this.stop(true);
      });
    deps.scheduler.clearInterval(this.timer);
    this.timer = deps.scheduler.setInterval(() => this.check(), TYPING_CHECK_MS);
    deps.debug("typing-start", { frames: clip.frames.length });
  }

  private check(): void {
    if (!this.active) return;
    if (this.player.clipKey !== TYPING_CLIP_KEY) return this.stop(false);
    const idle = this.deps.clock.now() - this.lastPulseAt >= TYPING_IDLE_STOP_MS;
    if (!this.deps.prefs.get().typingCompanionEnabled || !this.host.typingClip() || this.sleep.asleep || idle)
      this.stop(true);
  }
}
