// What api modules build on: `Bridge` (call a command, listen for an event) and the default one,
// which goes to the shell when the page runs inside it and to the browser mock otherwise.
import { hasShell, invokeCommand, listenEvent, listenEventConfirmed, type Unsubscribe } from "./ipc";
import { mockInvoke } from "./mock";

export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = <T = unknown>(event: string, handler: (payload: T) => void) => Unsubscribe;
export type ListenConfirmed = <T = unknown>(event: string, handler: (payload: T) => void) => Promise<Unsubscribe>;

export interface Bridge {
  call: Invoke;
  listen: Listen;
  /** Resolves once the shell has confirmed the subscription. */
  listenConfirmed: ListenConfirmed;
}

/** The page's bridge: the shell's when present, else the browser mock (events never arrive). */
export const bridge: Bridge = {
  call: (cmd, args = {}) => (hasShell() ? invokeCommand(cmd, args) : mockInvoke(cmd, args)),
  listen: listenEvent,
  listenConfirmed: listenEventConfirmed,
};

/** The browser mock as a bridge, whether or not a shell is present (tests build fakes on it). */
export const mockBridge: Bridge = {
  call: mockInvoke,
  listen: () => () => undefined,
  listenConfirmed: () => Promise.resolve(() => undefined),
};

export type { Unsubscribe } from "./ipc";
export {
  convertFileSrc,
  focusWindow,
  hasShell,
  onWindowBlur,
  onWindowFocus,
  setWindowTitle,
  shellOnWindows,
  spriteLayer,
  startDragFromRegion,
  windowLabel,
} from "./ipc";
export { needsShell, overrideMockReplies, registerMockReplies, type MockReply } from "./mock";
