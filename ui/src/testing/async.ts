// Promise helpers for tests: a promise settled by hand, and waits for pending promise work.

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(v: T): void;
  reject(e: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

/** One macrotask: every promise continuation queued before it has run. */
export const flush = () => new Promise((r) => setTimeout(r, 0));

/** Several rounds of microtasks and macrotasks, for chains of awaits that cross tasks. */
export async function settle(rounds = 4): Promise<void> {
  for (let round = 0; round < rounds; round++) {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await flush();
  }
}
