// The only code that touches the native bridge object that the shell injects into our pages.
// Everything else reaches the back end through the `Bridge` of ./index.ts (the api modules).

/** What a native event looks like when it reaches a listener. */
export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

/** The shape the shell's document-start script installs as `window.__TOVALIN_IPC__`. */
export interface NativeBridge {
  readonly label: string;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<unknown>;
  dispatch(event: string, payload: unknown): void;
  /** Present in a window with a native sprite layer: one message to it, without a reply. */
  sprite?(message: string): void;
}

declare global {
  interface Window {
    __TOVALIN_IPC__?: NativeBridge;
  }
}

export type Unsubscribe = () => void;

export const SHELL_UNAVAILABLE = "Tovalin desktop runtime is unavailable (not running inside the app shell)";

function bridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TOVALIN_IPC__;
}

/** True when the page runs inside the application shell. */
export function hasShell(): boolean {
  return bridge() !== undefined;
}

/** The label of the window this page runs in ("pet", "control-panel", …); null outside the shell. */
export function windowLabel(): string | null {
  return bridge()?.label ?? null;
}

/**
 * Calls a back-end command with one argument object. Rejects with the back end's error value
 * exactly as received (a text, or the structured service error of a few commands).
 */
export function invokeCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = bridge();
  if (!ipc) return Promise.reject(new Error(SHELL_UNAVAILABLE));
  return ipc.invoke(cmd, args) as Promise<T>;
}

/**
 * Subscribes to a back-end event and returns at once a function that undoes it. Undoing before
 * the shell confirmed the subscription removes it as soon as it exists; a handler never runs
 * after its unsubscribe. Outside the shell the subscription is a no-op.
 */
export function listenEvent<T = unknown>(event: string, handler: (payload: T) => void): Unsubscribe {
  return subscribe(event, handler).unsubscribe;
}

/** Like `listenEvent`, but resolves once the shell has confirmed the subscription. */
export function listenEventConfirmed<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unsubscribe> {
  const sub = subscribe(event, handler);
  return sub.confirmed.then(() => sub.unsubscribe);
}

function subscribe<T>(
  event: string,
  handler: (payload: T) => void,
): { unsubscribe: Unsubscribe; confirmed: Promise<void> } {
  const ipc = bridge();
  if (!ipc) return { unsubscribe: () => {}, confirmed: Promise.resolve() };
  let active = true;
  let id: number | null = null;
  const confirmed = ipc
    .listen(event, (e) => {
      if (active) handler(e.payload as T);
    })
    .then(
      (newId) => {
        id = newId;
        if (!active) void ipc.unlisten(event, newId).catch(() => undefined);
      },
      (err: unknown) => {
        console.error(`[tovalin] listen ${event} failed`, err);
      },
    );
  const unsubscribe = () => {
    if (!active) return;
    active = false;
    if (id !== null) void ipc.unlisten(event, id).catch(() => undefined);
  };
  return { unsubscribe, confirmed };
}

/** The native sprite layer of this page's window (a message to it, no reply), or null without one. */
export function spriteLayer(): ((message: string) => void) | null {
  const ipc = bridge();
  const send = ipc?.sprite;
  return send ? (message) => send.call(ipc, message) : null;
}

/** Sets the title of this page's window; failures are ignored. */
export function setWindowTitle(title: string): void {
  if (!hasShell()) return;
  invokeCommand("plugin:window|set_title", { value: title }).catch(() => undefined);
}

/** Gives keyboard focus to this page's window. */
export function focusWindow(): Promise<void> {
  return invokeCommand<void>("plugin:window|set_focus", {});
}

/**
 * The pointer-down of a drag region: the primary button pressed anywhere in it but on a control
 * moves this page's window with the pointer until the button is released. Failures are ignored.
 */
export function startDragFromRegion(e: { button: number; target: EventTarget | null }): void {
  if (e.button !== 0 || !hasShell()) return;
  if (e.target instanceof Element && e.target.closest("button, a, input, select, textarea, [role='button']")) return;
  invokeCommand("plugin:window|start_dragging", {}).catch(() => undefined);
}

/** Runs the handler whenever this page's own window loses focus. */
export function onWindowBlur(handler: () => void): Unsubscribe {
  return listenEvent("tovalin://blur", () => handler());
}

/** Runs the handler whenever this page's own window gains focus. */
export function onWindowFocus(handler: () => void): Unsubscribe {
  return listenEvent("tovalin://focus", () => handler());
}

/** URL under which the page may load a local file (frames, avatars) through the asset protocol. */
export function convertFileSrc(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

/** The shell's user agent test of the page start: true when the shell runs on Windows. */
export function shellOnWindows(): boolean {
  return hasShell() && typeof navigator !== "undefined" && navigator.userAgent.includes("Windows");
}
