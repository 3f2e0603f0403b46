// Time and scheduling behind one object so tests can drive them (pet page, control panel).

export interface PetClock {
  /** Monotonic milliseconds (timelines, sleep, typing, clicks). */
  now(): number;
  /** Milliseconds since the Unix epoch. */
  wall(): number;
}

export interface PetScheduler {
  setTimeout(fn: () => void, ms: number): number;
  clearTimeout(id: number | undefined): void;
  setInterval(fn: () => void, ms: number): number;
  clearInterval(id: number | undefined): void;
  requestFrame(fn: (time: number) => void): number;
  cancelFrame(id: number): void;
  /** Runs `fn` in a later task, after all pending promise work (like a render's effects). */
  defer(fn: () => void): void;
}

export const browserClock: PetClock = {
  now: () => performance.now(),
  wall: () => Date.now(),
};

export const browserScheduler: PetScheduler = {
  setTimeout: (fn, ms) => window.setTimeout(fn, ms),
  clearTimeout: (id) => window.clearTimeout(id),
  setInterval: (fn, ms) => window.setInterval(fn, ms),
  clearInterval: (id) => window.clearInterval(id),
  requestFrame: (fn) => window.requestAnimationFrame(fn),
  cancelFrame: (id) => window.cancelAnimationFrame(id),
  defer: (() => {
    // a message task: not throttled like timers in a hidden window
    const queue: Array<() => void> = [];
    const channel = new MessageChannel();
    channel.port1.onmessage = () => queue.shift()?.();
    return (fn: () => void) => {
      queue.push(fn);
      channel.port2.postMessage(null);
    };
  })(),
};
