// The debug switch and the trace lines that pages send to the native debug log.
import { hasShell, invokeCommand } from "./bridge/ipc";
import { DEBUG_KEY, readStored } from "./storage";

export function isTovalinDebug(): boolean {
  return readStored(DEBUG_KEY) === "1";
}

export function tovalinDebug(message: string, data?: unknown): void {
  if (!isTovalinDebug()) return;
  if (data === undefined) console.log(`[tovalin] ${message}`);
  else console.log(`[tovalin] ${message}`, data);
}

function sendTraceLine(line: string): void {
  if (!hasShell()) return;
  invokeCommand("client_pet_trace_log", { line }).catch(() => undefined);
}

/** A named line in the session's debug log (inside the shell only). */
export function tovalinSessionTrace(name: string, data?: unknown): void {
  sendTraceLine(data === undefined ? `[tovalin] ${name}` : `[tovalin] ${name} ${JSON.stringify(data)}`);
}

/** One JSON trace line: `event`, the fields, then `ts`. */
export function petTrace(event: string, fields: Record<string, unknown> = {}): void {
  sendTraceLine(JSON.stringify({ event, ...fields, ts: Date.now() }));
}

/**
 * An actions-tab line, only with the debug switch: "[tovalin-actions +<ms>ms] <event>" and the
 * fields' JSON, to the console and the native debug log (<ms>: the page's running time).
 */
export function actionsTrace(event: string, fields: Record<string, unknown> = {}): void {
  if (!isTovalinDebug()) return;
  const data = Object.keys(fields).length > 0 ? ` ${JSON.stringify(fields)}` : "";
  const line = `[tovalin-actions +${Math.round(performance.now())}ms] ${event}${data}`;
  console.log(line);
  if (hasShell()) invokeCommand("client_trace_log", { line }).catch(() => undefined);
}

export function bootTrace(event: string, fields: Record<string, unknown> = {}): void {
  tovalinDebug(`boot:${event}`, fields);
  tovalinSessionTrace("boot", { event, ...fields, ts: Date.now() });
}

export function printTovalinDebugHint(): void {
  const hint = {
    consoleDebug: `localStorage.setItem("${DEBUG_KEY}", "1")`,
    nativeDebug: "TOVALIN_DEBUG=1",
    logFile: "pet-visibility.log in app log dir",
  };
  tovalinSessionTrace("debug-hint", hint);
  tovalinDebug(
    `debug hint: console lines with localStorage "${DEBUG_KEY}"=1, native lines with TOVALIN_DEBUG=1, log file ${hint.logFile}`,
  );
}
