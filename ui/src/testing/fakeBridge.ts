// Fakes of the bridge for tests: a scripted native bridge installed as the shell's own object
// (for tests of the bridge module itself), and a recording `Bridge` to build a feature's api on
// (for tests of an api module's command names and arguments, or of a unit with real shaping).
import type { Bridge } from "@/lib/bridge";
import type { NativeBridge, NativeEvent, Unsubscribe } from "@/lib/bridge/ipc";

/** Installs a scripted `window.__TOVALIN_IPC__`; remove it with `delete window.__TOVALIN_IPC__`. */
export function installNativeBridge(reply: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const invoked: [string, Record<string, unknown>][] = [];
  const handlers = new Map<number, { event: string; h: (e: NativeEvent) => void }>();
  const pendingListens: (() => void)[] = [];
  let nextId = 1;
  let holdListen = false;
  const ipc: NativeBridge = {
    label: "pet",
    invoke: (cmd, args = {}) => {
      invoked.push([cmd, args]);
      try {
        return Promise.resolve(reply(cmd, args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: (event, h) =>
      new Promise((resolve) => {
        const confirm = () => {
          const id = nextId++;
          handlers.set(id, { event, h });
          resolve(id);
        };
        if (holdListen) pendingListens.push(confirm);
        else confirm();
      }),
    unlisten: (_event, id) => {
      handlers.delete(id);
      return Promise.resolve();
    },
    dispatch: (event, payload) => {
      for (const { event: e, h } of handlers.values()) if (e === event) h({ event, payload });
    },
  };
  window.__TOVALIN_IPC__ = ipc;
  return {
    ipc,
    invoked,
    handlers,
    holdListens: () => (holdListen = true),
    confirmListens: () => pendingListens.splice(0).forEach((c) => c()),
  };
}

/**
 * A `Bridge` that records every command as [name, args] and answers from `replies` (by command
 * name; a command without a reply rejects with "no mock answer for …", as the browser mock does);
 * `emit` delivers an event to its listeners.
 */
export function recordingBridge(replies: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  const invoked: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const listen = <T>(event: string, handler: (payload: T) => void): Unsubscribe => {
    const set = listeners.get(event) ?? new Set();
    listeners.set(event, set);
    const h = handler as (payload: unknown) => void;
    set.add(h);
    return () => void set.delete(h);
  };
  const bridge: Bridge = {
    call: <T>(cmd: string, args: Record<string, unknown> = {}) => {
      invoked.push([cmd, args]);
      const reply = replies[cmd];
      if (!reply) return Promise.reject(`no mock answer for ${cmd}`);
      try {
        return Promise.resolve(reply(args) as T);
      } catch (err) {
        return Promise.reject(err);
      }
    },
    listen,
    listenConfirmed: (event, handler) => Promise.resolve(listen(event, handler)),
  };
  return {
    bridge,
    invoked,
    emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload)),
    listening: (event: string) => listeners.get(event)?.size ?? 0,
  };
}
