// The game layer's driver: once per animation frame it reads the mouse (one read in flight at a
// time, the last answer in use), advances the game and writes the sprite box and image straight
// to their elements; the image source only when it changes. A finished game ends the session
// once, with "completed".
import type { Point } from "@/types";
import type { PetApi } from "@/features/pet/api";
import type { HideSeekLayerState } from "./hideSeek";
import type { PetClock, PetScheduler } from "@/lib/time";

export interface LayerElements {
  box: HTMLElement;
  image: HTMLImageElement;
}

export class HideSeekLayerRunner {
  private mouse: Point = { x: -1, y: -1 };
  private reading = false;
  private frame: number | null = null;
  private stopped = false;
  private finished = false;
  private lastSrc = "";

  constructor(
    private readonly state: HideSeekLayerState,
    private readonly els: LayerElements,
    private readonly deps: {
      api: Pick<PetApi, "getMousePosition">;
      clock: PetClock;
      scheduler: PetScheduler;
      finish(reason: string): void;
    },
  ) {}

  start(): void {
    this.readMouse();
    this.draw();
    this.frame = this.deps.scheduler.requestFrame(this.onFrame);
  }

  stop(): void {
    this.stopped = true;
    if (this.frame !== null) this.deps.scheduler.cancelFrame(this.frame);
    this.frame = null;
  }

  private readMouse(): void {
    if (this.reading) return;
    this.reading = true;
    this.deps.api
      .getMousePosition()
      .then((p) => {
        if (p && Number.isFinite(p.x) && Number.isFinite(p.y)) this.mouse = { x: p.x, y: p.y };
      })
      .catch(() => undefined)
      .finally(() => {
        this.reading = false;
      });
  }

  private readonly onFrame = () => {
    this.frame = null;
    if (this.stopped) return;
    const { game } = this.state;
    this.readMouse();
    game.tick(this.deps.clock.now(), this.mouse);
    this.draw();
    if (game.done) {
      if (!this.finished) {
        this.finished = true;
        this.deps.finish("completed");
      }
      return;
    }
    this.frame = this.deps.scheduler.requestFrame(this.onFrame);
  };

  draw(): void {
    const { game, hideFrames, idleFrames, idleClip, spriteSize } = this.state;
    const { box, image } = this.els;
    const view = game.view;
    if (!view) {
      box.style.display = "none";
      return;
    }
    const r = game.rect;
    box.dataset.phase = game.phase;
    box.dataset.round = String(game.round);
    box.style.display = "";
    box.style.transform = `translate(${r.x}px, ${r.y}px)`;
    box.style.width = `${r.width}px`;
    box.style.height = `${r.height}px`;
    let src: string;
    if (view.kind === "hide") {
      const sideways = Math.abs(view.rotation) === 90;
      image.style.position = "";
      image.style.left = "";
      image.style.top = "";
      image.style.width = `${sideways ? r.height : r.width}px`;
      image.style.height = `${sideways ? r.width : r.height}px`;
      image.style.transform = `rotate(${view.rotation}deg)`;
      src = (hideFrames[view.frameIndex ?? 0] ?? hideFrames[0]).src;
    } else {
      const elapsed = Math.max(0, this.deps.clock.now() - view.startedAt);
      const index = Math.floor((elapsed * Math.max(idleClip.fps, 1)) / 1000) % idleFrames.length;
      image.style.position = "absolute";
      image.style.left = `${(r.width - spriteSize.width) / 2}px`;
      image.style.top = `${r.height - spriteSize.height}px`;
      image.style.width = `${spriteSize.width}px`;
      image.style.height = `${spriteSize.height}px`;
      image.style.transform = "";
      src = idleFrames[index].src;
    }
    if (src !== this.lastSrc) {
      this.lastSrc = src;
      image.src = src;
    }
  }
}
