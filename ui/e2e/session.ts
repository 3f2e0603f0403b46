// The set-up every page-test file shares: one static server and one Chromium for the file, and
// where a file wants it, a fresh page for each test whose problems must all be accounted for.
// The fields are filled in by the hooks registered here, so tests read them as `t.page` etc.
import { afterAll, afterEach, beforeAll, beforeEach, expect } from "vitest";
import type { Page } from "playwright-core";
import { launchBrowser, startStaticServer, watchProblems, type Browser, type StaticServer } from "./harness";

export interface BrowserSession {
  server: StaticServer;
  browser: Browser;
}

export interface PageSession extends BrowserSession {
  page: Page;
  /** Script and console errors of `page`; a test that causes one on purpose clears the list. */
  problems: string[];
}

/** Starts the server and the browser before the file's tests and closes them after. */
export function browserSession(locale = "en-US"): BrowserSession {
  const session = {} as BrowserSession;
  beforeAll(async () => {
    session.server = await startStaticServer();
    session.browser = await launchBrowser(locale);
  });
  afterAll(async () => {
    await session.browser?.close();
    await session.server?.close();
  });
  return session;
}

/** As `browserSession`, plus a new page for each test that must end without problems. */
export function pageSession(locale = "en-US"): PageSession {
  const session = browserSession(locale) as PageSession;
  beforeEach(async () => {
    session.page = await session.browser.context.newPage();
    session.problems = watchProblems(session.page);
  });
  afterEach(async () => {
    await session.page.close();
    expect(session.problems).toEqual([]);
  });
  return session;
}
