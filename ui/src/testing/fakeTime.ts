// A hand-driven clock with timers and animation frames (16 ms apart), shaped like the page
// schedulers (setTimeout, setInterval, requestFrame, defer) so units run on it unchanged.

export class FakeTime {
  now = 1000;
  private nextId = 1;
  private timers = new Map<number, { at: number; fn: () => void; every?: number }>();
  private frames = new Map<number, (t: number) => void>();

  readonly clock = { now: () => this.now, wall: () => this.now };

  setTimeout = (fn: () => void, ms: number) => this.add(fn, ms);
  setInterval = (fn: () => void, ms: number) => this.add(fn, ms, ms);
  clearTimeout = (id: number | undefined) => void (id !== undefined && this.timers.delete(id));
  clearInterval = (id: number | undefined) => void (id !== undefined && this.timers.delete(id));
  requestFrame = (fn: (t: number) => void) => {
    const id = this.nextId++;
    this.frames.set(id, fn);
    return id;
  };
  cancelFrame = (id: number) => void this.frames.delete(id);
  defer = (fn: () => void) => void setTimeout(fn, 0);

  /** Timers and frames waiting to run. */
  get pending(): number {
    return this.timers.size + this.frames.size;
  }

  private add(fn: () => void, ms: number, every?: number): number {
    const id = this.nextId++;
    this.timers.set(id, { at: this.now + ms, fn, every });
    return id;
  }

  /** Moves time on frame by frame, running due timers, frames and pending promise work. */
  async advance(ms: number): Promise<void> {
    const end = this.now + ms;
    while (this.now < end) {
      this.now = Math.min(end, this.now + 16);
      for (const [id, t] of [...this.timers]) {
        if (t.at > this.now || !this.timers.has(id)) continue;
        if (t.every) t.at += t.every;
        else this.timers.delete(id);
        t.fn();
      }
      const frames = [...this.frames];
      this.frames.clear();
      for (const [, fn] of frames) fn(this.now);
      for (let i = 0; i < 20; i++) await Promise.resolve();
      await new Promise((ok) => setTimeout(ok, 0));
    }
  }
}
