// The actions tab in Chromium. Under the browser mock with fixtures: every state the tab shows,
// bad input included, without a page or console error. Under the fake native bridge with the
// browser's clock: navigation with a clip focus, teaching through its phases and failures,
// the previews (sleep letters, typing symbols, the hide-and-seek miniature) and that nothing
// is drawn while the tab or the page is hidden.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { CommandError, expectedMessage } from "./harness";
import { until } from "./petHarness";
import { browserSession } from "./session";
import {
  finish,
  openMock,
  openShell,
  pauseClock,
  row,
  rowKeys,
  selectedKey,
  setVisibility,
  tab,
  TabShell,
} from "./actionsShell";
import {
  actionState,
  basicsBatch,
  BASICS,
  catalogOf,
  clipOf,
  clipsOf,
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
const ALL_BUT_SCRATCH = BASICS.filter((k) => k !== "scratch");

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
    const { page, problems } = await openMock(t, c.state());
    try {
      await c.check(page);
      expect(problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("fake bridge with the browser's clock", () => {
  it("a navigation to lick_paw selects it; after sit_idle a new nonce selects it again; the choice survives a reload", async () => {
    const back = new TabShell(signedInPrivate({ clips: clipsOf(BASICS) }));
    back.pending = { sequence: 1, tab: "actions", clipKey: "lick_paw", clipNonce: 1 };
    const { page, problems } = await openShell(t, back, "#/pets");
    await until(async () => (await selectedKey(page)) === "lick_paw");
    await row(page, "sit_idle").click();
    await until(async () => (await selectedKey(page)) === "sit_idle");
    await back.shell.emit("control-panel-navigation", {
      sequence: 2,
      tab: "actions",
      clipKey: "lick_paw",
      clipNonce: 2,
    });
    await until(async () => (await selectedKey(page)) === "lick_paw");
    await row(page, "sit_idle").click();
    await until(async () => (await selectedKey(page)) === "sit_idle");
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.route === "control-panel");
    await until(async () => (await selectedKey(page)) === "sit_idle");
    await finish(back, page, problems);
  });

  it("Teach sends teach_action, re-reads the treats, and follows the state to a drawn preview", async () => {
    const back = new TabShell(signedInPrivate({ clips: clipsOf(ALL_BUT_SCRATCH), balance: 10 }));
    back.answer("teach_action", (a) => actionState(String(a.actionKey), "starting"));
    const { page, problems } = await openShell(t, back);
    await pauseClock(page);
    await row(page, "scratch").click();
    await tab(page)
      .getByRole("button", { name: msg("settings_actions_generate"), exact: true })
      .click();
    await until(() => back.shell.calls("get_account_credits").some((c) => c.args.forceRefresh === true));
    const teach = back.shell.calls("teach_action");
    expect(teach.map((c) => c.args)).toEqual([{ petId: PET_ID, actionKey: "scratch", mode: null, forceNew: null }]);
    const after = back.shell.invocations.slice(back.shell.invocations.indexOf(teach[0]) + 1);
    expect(after.find((c) => c.cmd === "get_account_credits")?.args).toEqual({ forceRefresh: true });
    await stateLabel(page, msg("settings_actions_status_submitting"));
    await back.shell.emit("action-state-changed", actionState("scratch", "queued"));
    await stateLabel(page, msg("settings_actions_status_cloud_queued"));
    const now = await page.evaluate(() => Date.now());
    await back.shell.emit(
      "action-state-changed",
      actionState("scratch", "generating", { percent: 10, phaseStartedAtMs: now - 90_000 }),
    );
    await until(async () => (await ringText(page)) === "14%");
    expect(await row(page, "scratch").locator(".control-panel-actions-row-status").textContent()).toBe(
      `${msg("settings_actions_status_generating")} 14%`,
    );
    await page.clock.runFor(310_000);
    await until(async () => (await ringText(page)) === "81%");
    const reads = back.shell.calls("list_local_action_clips").length;
    back.state = { ...back.state, clips: clipsOf(BASICS) };
    await back.shell.emit("action-state-changed", actionState("scratch", "ready"));
    await until(() => back.shell.calls("list_local_action_clips").length > reads);
    await page.clock.runFor(200);
    // scratch plays the green fixture frames
    await until(async () => (await centrePixel(page))[3] === 255);
    expect((await centrePixel(page)).slice(0, 2)).toEqual([0, 200]);
    await finish(back, page, problems);
  });

  it("teach failures: payment with amounts until the treats cover it, a network error, a bare text; Generate Poses", async () => {
    let failure: unknown = { kind: "paymentRequired", required_credits: 5, balance: 3 };
    const back = new TabShell(signedInPrivate({ clips: clipsOf(ALL_BUT_SCRATCH), balance: 3 }));
    back.answer("teach_action", () => {
      throw new CommandError(failure);
    });
    const { page, problems } = await openShell(t, back);
    await row(page, "scratch").click();
    const teachButton = (name: string) => tab(page).getByRole("button", { name, exact: true });
    await teachButton(msg("settings_actions_generate")).click();
    await tab(page).locator(".control-panel-actions-amounts").waitFor();
    expect(await tab(page).locator(".control-panel-actions-amounts").textContent()).toBe(
      msg("settings_actions_payment_required_amounts", { balance: "3", required: "5" }),
    );
    await teachButton(msg("settings_actions_buy_treats")).click();
    await until(() => back.shell.calls("open_url").length === 1);
    expect(String(back.shell.calls("open_url")[0].args.url)).toMatch(/^https?:\/\/[^/]+\/settings\/credits$/);
    back.state = { ...back.state, balance: 5 };
    await page.evaluate(() => window.dispatchEvent(new Event("tovalin:refresh-account-credits")));
    await teachButton(msg("settings_actions_generate")).waitFor();
    expect(await tab(page).locator(".control-panel-actions-amounts").count()).toBe(0);

    failure = { kind: "network" };
    await teachButton(msg("settings_actions_generate")).click();
    await tab(page).getByText("Network error. Check your connection and try again.").waitFor();
    failure = "the pet ran off";
    await teachButton(msg("settings_actions_retry")).click();
    await tab(page).getByText("the pet ran off", { exact: true }).waitFor();

    back.state = { ...back.state, entry: privateEntry({ poses: [] }) };
    await page.getByRole("button", { name: "Refresh" }).click();
    await teachButton(msg("settings_actions_generate_poses")).click();
    await until(() => back.shell.calls("open_url").length === 2);
    expect(String(back.shell.calls("open_url")[1].args.url)).toMatch(
      /^https?:\/\/[^/]+\/dashboard\/pets\/pet-1\?step=pose&source=app$/,
    );
    await finish(back, page, problems);
  });

  it("previews: the Z 400 ms after sleep_loop shows, over its visible box; one typing symbol per loop, at most 12", async () => {
    const back = new TabShell(signedInPrivate({ clips: clipsOf(BASICS) }));
    const { page, problems } = await openShell(t, back);
    await pauseClock(page);
    await row(page, "sleep_loop").click();
    await page.clock.runFor(100);
    await tab(page).locator("[data-sleep-letters] > *").first().waitFor({ state: "attached" });
    expect(await letterOpacity(page)).toBe(0);
    await page.clock.runFor(400);
    await until(async () => (await letterOpacity(page)) > 0);
    const [anchor, box] = await page.evaluate(() => {
      const z = document.querySelector<HTMLElement>("[data-sleep-letters] > *")!;
      const canvas = document.querySelector<HTMLCanvasElement>(".is-actions .control-panel-actions-canvas")!;
      const ctx = canvas.getContext("2d")!;
      const { data, width, height } = ctx.getImageData(0, 0, canvas.width, canvas.height);
      let [x0, y0, x1, y1] = [width, height, -1, -1];
      for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++)
          if (data[(y * width + x) * 4 + 3] >= 32)
            [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
      const k = canvas.getBoundingClientRect().width / canvas.width;
      const pad = z.tagName === "IMG" ? parseFloat(z.style.transformOrigin) : 0;
      return [
        { x: parseFloat(z.style.left) + pad, y: parseFloat(z.style.top) + pad },
        { x: x0 * k, y: y0 * k, right: (x1 + 1) * k, bottom: (y1 + 1) * k },
      ];
    });
    expect(anchor.x).toBeGreaterThan(box.x);
    expect(anchor.x).toBeLessThan(box.right);
    expect(anchor.y).toBeCloseTo(box.y, 0);

    await row(page, "typing").click();
    await page.clock.runFor(50);
    await tab(page).locator('[data-preview="typing"] canvas').waitFor();
    const loopMs = (3 * 1000) / 8;
    await page.clock.runFor(3 * loopMs);
    await until(async () => (await symbols(page)) === 3);
    await page.clock.runFor(20 * loopMs);
    await until(async () => (await symbols(page)) === 12);
    await finish(back, page, problems);
  });

  it("hide_seek with 9 frames plays the miniature, no edge twice in a row; with 8 the plain loop; a broken frame leaves it empty", async () => {
    const back = new TabShell(signedInPrivate({ clips: clipsOf(BASICS) }));
    const { page, problems } = await openShell(t, back);
    await pauseClock(page);
    await row(page, "hide_seek").click();
    const game = tab(page).locator("canvas[data-mini-game]");
    await game.waitFor();
    await page.clock.runFor(20 * 3_100 + 50);
    await until(async () => Number(await game.getAttribute("data-round")) >= 20);
    const edges = (await game.getAttribute("data-edges")) ?? "";
    expect(edges.length).toBeGreaterThanOrEqual(20);
    for (let i = 1; i < edges.length; i++) expect(edges[i]).not.toBe(edges[i - 1]);

    const withClip = (clip: unknown) => ({
      ...back.state,
      clips: [...clipsOf(BASICS.filter((k) => k !== "hide_seek")), clip],
    });
    back.state = withClip(clipOf("hide_seek", ["hide_seek_8", 8]));
    await page.getByRole("button", { name: "Refresh" }).click();
    await tab(page).locator('[data-preview="hide_seek"] canvas:not([data-mini-game])').waitFor();

    const broken = clipOf("hide_seek", ["hide_seek_8", 8]);
    broken.frames[3] = "/nowhere/frame_003.webp";
    broken.updatedAtMs += 1;
    back.state = withClip(broken);
    const warnings: string[] = [];
    page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
    await page.getByRole("button", { name: "Refresh" }).click();
    await tab(page).locator('[data-preview="hide_seek"].is-empty').waitFor();
    await until(() => warnings.includes("[webp-preview] failed to decode frames"));
    // the refused frame's load is reported by the browser itself
    problems.splice(0, problems.length, ...problems.filter((p) => !p.includes("403")));
    await finish(back, page, problems);
  });

  it("on the Pets tab, or with the page hidden, no frame is drawn for 10 s; back on the tab it draws again", async () => {
    const back = new TabShell(signedInPrivate({ clips: clipsOf(BASICS) }));
    const { page, problems } = await openShell(t, back);
    await pauseClock(page);
    await page.clock.runFor(500);
    await until(async () => (await draws(page)) > 0);
    for (const leave of [
      () => page.getByRole("tab", { name: "Pets", exact: true }).click(),
      () => setVisibility(page, "hidden"),
    ]) {
      await leave();
      await page.clock.runFor(200);
      const before = await draws(page);
      await page.clock.runFor(10_000);
      expect(await draws(page)).toBe(before);
      if ((await page.evaluate(() => document.visibilityState)) === "hidden") await setVisibility(page, "visible");
      else await page.getByRole("tab", { name: "Actions", exact: true }).click();
      await page.clock.runFor(500);
      await until(async () => (await draws(page)) > before);
    }
    await finish(back, page, problems);
  });
});

const stateLabel = (page: Page, text: string) =>
  until(async () => (await tab(page).locator(".control-panel-actions-state-label").textContent()) === text);
const ringText = (page: Page) => tab(page).locator(".control-panel-actions-ring-text").textContent();
const letterOpacity = (page: Page) =>
  page.evaluate(() => Number(document.querySelector<HTMLElement>("[data-sleep-letters] > *")?.style.opacity ?? "0"));
const symbols = (page: Page) => tab(page).locator("[data-typing-symbols] > *").count();
const draws = (page: Page) =>
  page.evaluate(() =>
    Number(document.querySelector<HTMLElement>(".is-actions .control-panel-actions-canvas")?.dataset.draws ?? "0"),
  );

/** The preview canvas's colour at its centre. */
function centrePixel(page: Page): Promise<number[]> {
  return page.evaluate(() => {
    const canvas = document.querySelector<HTMLCanvasElement>(".is-actions .control-panel-actions-canvas");
    if (!canvas) return [0, 0, 0, 0];
    const ctx = canvas.getContext("2d")!;
    return Array.from(ctx.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data);
  });
}
