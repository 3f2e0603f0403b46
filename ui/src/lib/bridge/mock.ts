// The browser mock: answers commands when a page runs without the application shell (a plain
// browser, the page tests). Each api module registers the answers of its own commands next to
// them; a command nobody answers resolves with nothing, and an answer that throws rejects with
// the thrown value, as the back end rejects with its error value.

export type MockReply = (args: Record<string, unknown>) => unknown;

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
  const reply = overrides.get(cmd) ?? registered.get(cmd);
  if (!reply) return Promise.resolve(undefined as T);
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
