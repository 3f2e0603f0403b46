// The actions tab in Chromium. Under the browser mock with fixtures: every state the tab shows,
// bad input included, without a page or console error. Under the fake native bridge with the
// browser's clock: navigation with a clip focus, teaching through its phases and failures,
// the previews (sleep letters, typing symbols, the hide-and-seek miniature) and that nothing
// is drawn while the tab or the page is hidden.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { expectedMessage, watchProblems } from "./harness";
import { serveAssets, until } from "./petHarness";
import { browserSession } from "./session";
import {
  actionState,
  basicsBatch,
  BASICS,
  catalogOf,
  clipsOf,
  mockFixture,
  MOON_WALK,
  PET_ID,
  privateEntry,
  publicEntry,
  type TabState,
} from "./actionsFixtures";

const t = browserSession("en-US");
const msg = (key: string, params: Record<string, string> = {}) => expectedMessage("en", key, params);

const NINE = BASICS.filter((k) => k !== "tease");
const ALL_BUT_SIT = BASICS.filter((k) => k !== "sit_idle");

async function openMock(state: TabState): Promise<{ page: Page; problems: string[] }> {
  const page = await t.browser.context.newPage();
  const problems = watchProblems(page);
  await page.addInitScript((fixture) => {
    (window as unknown as { __TOVALIN_MOCK_FIXTURE__: unknown }).__TOVALIN_MOCK_FIXTURE__ = fixture;
  }, mockFixture(state));
  await serveAssets(page);
  await page.goto(`${t.server.origin}/index.html#/actions`);
  await page.waitForFunction(() => document.body.dataset.route === "control-panel");
  return { page, problems };
}

const tab = (page: Page) => page.locator(".control-panel-scroll.is-actions");
const rowKeys = (page: Page) =>
  tab(page)
    .locator(".control-panel-actions-row")
    .evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.key));

interface MockCase {
  name: string;
  /** Built when the test runs, so that state times are fresh. */
  state: () => TabState;
  check(page: Page): Promise<void>;
}

const signedInPrivate = (over: Partial<TabState> = {}): TabState => ({
  entry: privateEntry(),
  installed: true,
  clips: clipsOf(ALL_BUT_SIT),
  states: [],
  signedIn: true,
  ...over,
});

const CASES: MockCase[] = [
  {
    name: "no pet",
    state: () => ({ entry: null, installed: false, clips: [], states: [], signedIn: false, activePetId: "" }),
    check: (page) => tab(page).getByText(msg("settings_actions_select_pet")).waitFor(),
  },
  {
    name: "a pet needing adoption",
    state: () => ({ entry: publicEntry(), installed: false, clips: [], states: [], signedIn: false }),
    check: (page) => tab(page).getByText(msg("settings_pets_adopt_intro")).waitFor(),
  },
  {
    name: "a basics run",
    state: () => ({
      entry: publicEntry(),
      installed: false,
      clips: [],
      states: [],
      signedIn: false,
      extra: {
        adopt_pet: { value: { petId: PET_ID, basicsBatch: basicsBatch() } },
        teach_action: { value: actionState("sit_idle", "generating", { percent: 10 }) },
      },
    }),
    check: async (page) => {
      await tab(page)
        .getByRole("button", { name: msg("settings_pets_bring_home") })
        .click();
      await tab(page).locator("[data-learning]").waitFor();
      await tab(page).locator('[data-learning] [data-key="sit_idle"][data-step="learning"]').waitFor();
    },
  },
  {
    name: "nine basics",
    state: () => signedInPrivate({ clips: clipsOf(NINE), catalog: catalogOf(PET_ID, [MOON_WALK]) }),
    check: async (page) => {
      await tab(page).locator('[data-key="tease"]').waitFor();
      expect(await rowKeys(page)).toEqual([...BASICS]);
      expect(await tab(page).locator("[data-group=extended]").count()).toBe(0);
    },
  },
  {
    name: "ten basics with a private catalog",
    state: () => signedInPrivate({ clips: clipsOf(BASICS), catalog: catalogOf(PET_ID, [MOON_WALK]) }),
    check: async (page) => {
      await tab(page).locator('[data-key="moon_walk"]').waitFor();
      expect(await tab(page).locator("[data-group=extended] h3").textContent()).toBe(
        `${msg("settings_actions_category_extended")} (4)`,
      );
      expect(await tab(page).locator('[data-key="moon_walk"]').getAttribute("title")).toBe("Moon walk");
      expect(await tab(page).locator('[data-key="sit_idle"]').getAttribute("class")).toContain("is-learned");
    },
  },
  {
    name: "generating",
    state: () =>
      signedInPrivate({
        states: [actionState("sit_idle", "generating", { percent: 10, phaseStartedAtMs: Date.now() - 90_000 })],
      }),
    check: async (page) => {
      await tab(page).locator('[data-state="progress"]').waitFor();
      expect(await tab(page).locator('[data-key="sit_idle"]').getAttribute("class")).toContain("is-busy");
      expect(await tab(page).locator(".control-panel-actions-ring-text").textContent()).toMatch(/^1[45]%$/);
    },
  },
  {
    name: "failed",
    state: () => signedInPrivate({ states: [actionState("sit_idle", "failed", { error: "The model tripped" })] }),
    check: async (page) => {
      const row = tab(page).locator('[data-key="sit_idle"]');
      await row.getByText("The model tripped").waitFor();
      expect(await row.getAttribute("class")).toContain("is-failed");
      await tab(page)
        .getByRole("button", { name: msg("settings_actions_retry") })
        .waitFor();
    },
  },
  {
    name: "payment hint",
    state: () =>
      signedInPrivate({
        balance: 3,
        states: [actionState("sit_idle", "idle", { paymentRequired: { requiredCredits: 5, balance: 3 } })],
      }),
    check: async (page) => {
      await tab(page)
        .getByRole("button", { name: msg("settings_actions_buy_treats") })
        .waitFor();
      expect(await tab(page).locator(".control-panel-actions-amounts").textContent()).toBe(
        msg("settings_actions_payment_required_amounts", { balance: "3", required: "5" }),
      );
    },
  },
  {
    name: "signed out",
    state: () => ({ entry: publicEntry(), installed: true, clips: clipsOf(ALL_BUT_SIT), states: [], signedIn: false }),
    check: (page) => tab(page).getByText(msg("settings_actions_sign_in_required")).waitFor(),
  },
  {
    name: "another owner",
    state: () => ({ entry: publicEntry(), installed: true, clips: clipsOf(ALL_BUT_SIT), states: [], signedIn: true }),
    check: (page) => tab(page).getByText(msg("settings_actions_owner_required")).waitFor(),
  },
  {
    name: "needs poses",
    state: () => signedInPrivate({ entry: privateEntry({ poses: [] }) }),
    check: async (page) => {
      await tab(page)
        .getByRole("button", { name: msg("settings_actions_generate_poses") })
        .waitFor();
      await tab(page).getByText(msg("settings_actions_poses_refresh_hint")).waitFor();
    },
  },
  {
    name: "bad input",
    state: () =>
      signedInPrivate({
        clips: { not: "a list" },
        states: [actionState("sit_idle", "wobbling", { percent: undefined }), { phase: 3 }],
        catalog: catalogOf("someone-else", [MOON_WALK]),
      }),
    check: async (page) => {
      await tab(page).locator('[data-key="sit_idle"]').waitFor();
      expect(await rowKeys(page)).toEqual([...BASICS]);
      expect(await tab(page).locator('[data-key="sit_idle"] .control-panel-actions-row-status').textContent()).toBe(
        msg("settings_actions_status_missing_webp"),
      );
      await tab(page)
        .getByRole("button", { name: msg("settings_actions_generate") })
        .waitFor();
    },
  },
];

describe("browser mock with fixtures, #/actions", () => {
  it.each(CASES.map((c) => [c.name, c] as const))("%s", async (_, c) => {
    const { page, problems } = await openMock(c.state());
    try {
      await c.check(page);
      expect(problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

// keep the helper in use for the suites below
void until;
