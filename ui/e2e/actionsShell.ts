// The actions tab's page-test rig, shared by its test files: a page under the browser mock with a
// fixture, or under a fake back end answering from a tab state (every command the page calls must
// be answered), with the browser's clock; and the tab's locators.
import { expect } from "vitest";
import type { Page } from "playwright-core";
import { CommandError, FakeShell, watchProblems } from "./harness";
import { serveAssets } from "./petHarness";
import type { BrowserSession } from "./session";
import { mockFixture, PET_ID, type TabState } from "./actionsFixtures";

export async function openMock(t: BrowserSession, state: TabState): Promise<{ page: Page; problems: string[] }> {
  const page = await t.browser.context.newPage();
  const problems = watchProblems(page);
  await page.addInitScript((fixture) => {
    (window as unknown as { __TOVALIN_MOCK_FIXTURE__: unknown }).__TOVALIN_MOCK_FIXTURE__ = fixture;
  }, mockFixture(state));
  await freshStorage(page);
  await serveAssets(page);
  await page.goto(`${t.server.origin}/index.html#/actions`);
  await page.waitForFunction(() => document.body.dataset.route === "control-panel");
  return { page, problems };
}

/** Each test's page starts with empty storage (the browser is shared); a reload keeps it. */
export async function freshStorage(page: Page): Promise<void> {
  await page.addInitScript(() => {
    if (sessionStorage.getItem("test-storage") !== null) return;
    localStorage.clear();
    sessionStorage.setItem("test-storage", "1");
  });
}

export const tab = (page: Page) => page.locator(".control-panel-scroll.is-actions");
export const rowKeys = (page: Page) =>
  tab(page)
    .locator(".control-panel-actions-row")
    .evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.key));

export type Fixture = ReturnType<typeof mockFixture>;
export type Handler = (args: Record<string, unknown>) => unknown;

/** A back end answering from a tab state that the test changes as it goes; every command used must be answered. */
export class TabShell {
  readonly shell = new FakeShell();
  private readonly answered = new Set<string>();
  pending: unknown = null;

  constructor(
    public state: TabState,
    handlers: Record<string, Handler> = {},
  ) {
    const fixed = Object.keys(mockFixture(state));
    for (const cmd of fixed) {
      this.answer(cmd, () => {
        const entry = (mockFixture(this.state) as Fixture)[cmd];
        if ("error" in entry) throw new CommandError(entry.error);
        return entry.value;
      });
    }
    const base: Record<string, Handler> = {
      get_pending_control_panel_navigation: () => {
        const p = this.pending;
        this.pending = null;
        return p;
      },
      acknowledge_control_panel_navigation: () => null,
      patch_preferences: () => null,
      open_url: () => null,
      client_trace_log: () => null,
      client_pet_trace_log: () => null,
      get_account_entitlements: () => ({ premium: false }),
      get_premium_pack_plan: () => ({ priceLabel: "$9.99", available: true }),
      check_app_update_background: () => null,
      load_default_package: () => ({ petId: PET_ID, selectionRevision: 1 }),
      read_pet_runtime_config: () => ({ petId: PET_ID, name: "Mochi", species: "cat" }),
      ...handlers,
    };
    for (const [cmd, h] of Object.entries(base)) this.answer(cmd, h);
  }

  answer(cmd: string, h: Handler): this {
    this.answered.add(cmd);
    this.shell.reply(cmd, h);
    return this;
  }

  /** Commands the page called that this back end does not answer (the shell's own plug-ins aside). */
  unanswered(): string[] {
    const cmds = this.shell.invocations.map((i) => i.cmd).filter((c) => !c.startsWith("plugin:"));
    return [...new Set(cmds.filter((c) => !this.answered.has(c)))];
  }
}

export async function openShell(
  t: BrowserSession,
  back: TabShell,
  hash = "#/actions",
): Promise<{ page: Page; problems: string[] }> {
  const page = await t.browser.context.newPage();
  const problems = watchProblems(page);
  // the clock belongs to the browser context: a test that paused it must not stop the next one's
  await page.clock.install();
  await page.clock.resume();
  await freshStorage(page);
  await back.shell.attach(page, "control-panel");
  await serveAssets(page);
  await page.goto(`${t.server.origin}/index.html${hash}`);
  await page.waitForFunction(() => document.body.dataset.route === "control-panel");
  return { page, problems };
}

export const selectedKey = (page: Page) =>
  tab(page).locator('.control-panel-actions-row[aria-current="true"]').getAttribute("data-key");
export const row = (page: Page, key: string) => tab(page).locator(`.control-panel-actions-row[data-key="${key}"]`);

export async function finish(back: TabShell, page: Page, problems: string[]): Promise<void> {
  expect(problems).toEqual([]);
  expect(back.unanswered()).toEqual([]);
  await page.close();
}

export async function pauseClock(page: Page): Promise<void> {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1_000);
}

export function setVisibility(page: Page, state: "hidden" | "visible"): Promise<void> {
  return page.evaluate((s) => {
    Object.defineProperty(document, "visibilityState", { value: s, configurable: true });
    // as the browser does: it bubbles to the window (where the query cache listens)
    document.dispatchEvent(new Event("visibilitychange", { bubbles: true }));
  }, state);
}
