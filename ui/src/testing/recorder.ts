// Records the calls made to an api object (a feature's api, or a fake of one) by method name.

export function recordCalls<T extends object>(target: T) {
  const calls: Array<[string, unknown[]]> = [];
  const api = new Proxy(target, {
    get(t, key) {
      const value = t[key as keyof T];
      if (typeof value !== "function" || typeof key !== "string") return value;
      return (...args: unknown[]) => {
        calls.push([key, args]);
        return (value as (...a: unknown[]) => unknown).apply(t, args);
      };
    },
  });
  return { api, calls, names: () => calls.map(([n]) => n) };
}
