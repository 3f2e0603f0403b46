// The browser mock: answers commands when a page runs without the application shell (a plain
// browser, the page tests). Each api module registers the answers of its own commands next to
// them; a command nobody answers rejects with "no mock answer for <name>", so a misspelled or
// unregistered command fails where it is called, and an answer that throws rejects with
// the thrown value, as the back end rejects with its error value. A page test may fix answers
// before the page loads (`window.__TOVALIN_MOCK_FIXTURE__`).

export type MockReply = (args: Record<string, unknown>) => unknown;

/** A fixture's answer for one command: the value it replies, or the error it rejects with. */
export type MockFixtureEntry = { value: unknown } | { error: unknown };

declare global {
  interface Window {
    /** Set by a page test's init script: command name → its fixed answer, ahead of the mock's own. */
    __TOVALIN_MOCK_FIXTURE__?: Record<string, MockFixtureEntry>;
  }
}

function fixtureEntry(cmd: string): MockFixtureEntry | null {
  const fixture = typeof window === "undefined" ? undefined : window.__TOVALIN_MOCK_FIXTURE__;
  if (!fixture || typeof fixture !== "object" || !Object.prototype.hasOwnProperty.call(fixture, cmd)) return null;
  const entry = fixture[cmd];
  return entry && typeof entry === "object" && ("value" in entry || "error" in entry) ? entry : null;
}

const registered = new Map<string, MockReply>();
let overrides = new Map<string, MockReply>();

/** Registers the mock answers of an api module's commands (once, when the module loads). */
export function registerMockReplies(replies: Record<string, MockReply>): void {
  for (const [cmd, reply] of Object.entries(replies)) registered.set(cmd, reply);
}

/**
 * Replaces answers of the mock until the next call (for pages opened in a plain browser and for
 * tests); an empty table restores the registered answers.
 */
export function overrideMockReplies(replies: Record<string, MockReply>): void {
  overrides = new Map(Object.entries(replies));
}

/** Answers one command as the browser mock. */
export function mockInvoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const fixed = fixtureEntry(cmd);
  if (fixed) return "error" in fixed ? Promise.reject(fixed.error) : Promise.resolve(fixed.value as T);
  const reply = overrides.get(cmd) ?? registered.get(cmd);
  if (!reply) return Promise.reject(`no mock answer for ${cmd}`);
  try {
    return Promise.resolve(reply(args) as T);
  } catch (err) {
    return Promise.reject(err);
  }
}

/** A mock answer for a command that only the desktop app can carry out. */
export function needsShell(feature: string): MockReply {
  return () => {
    throw `${feature} needs the Tovalin desktop app`;
  };
}
