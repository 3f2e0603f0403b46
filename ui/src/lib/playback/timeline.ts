// Frame timelines: which frame of a clip shows at a given monotonic time.

export interface TimelineTick {
  index: number;
  completed: boolean;
}

export interface Timeline {
  readonly count: number;
  readonly fps: number;
  readonly startedAt: number;
  tick(now: number): TimelineTick;
}

function framesSince(startedAt: number, fps: number, now: number): number {
  return Math.floor((Math.max(0, now - startedAt) * fps) / 1000);
}

abstract class FrameTimeline implements Timeline {
  constructor(
    readonly count: number,
    readonly fps: number,
    readonly startedAt: number,
  ) {}

  abstract tick(now: number): TimelineTick;

  protected framesAt(now: number): number {
    return framesSince(this.startedAt, this.fps, now);
  }
}

export class OneShotTimeline extends FrameTimeline {
  tick(now: number): TimelineTick {
    const n = this.framesAt(now);
    return { index: Math.max(0, Math.min(n, this.count - 1)), completed: n >= this.count };
  }
}

export class LoopTimeline extends FrameTimeline {
  tick(now: number): TimelineTick {
    const n = this.framesAt(now);
    return { index: this.count === 0 ? 0 : n % this.count, completed: false };
  }
}
