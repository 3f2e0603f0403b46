// The built pages in Chromium: every route under the browser mock in two languages, and the
// command, event and preferences round trips under a fake native bridge.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  CommandError,
  countLoads,
  expectedMessage,
  FakeShell,
  launchBrowser,
  loadsOf,
  startStaticServer,
  watchProblems,
  type Browser,
  type StaticServer,
} from "./harness";

const ROUTES: [hash: string, dataRoute: string][] = [
  ["", "control-panel"],
  ["#/pets", "control-panel"],
  ["#/actions?clip=lick_paw&t=1", "control-panel"],
  ["#/care", "control-panel"],
  ["#/tasks", "control-panel"],
  ["#/general", "control-panel"],
  ["#/pet", "pet"],
  ["#/pet-menu", "pet-menu"],
  ["#/scale", "scale"],
  ["#/bubble", "bubble"],
  ["#/screenshot", "screenshot"],
  ["#/screenshot-pin", "screenshot-pin"],
  ["#/search", "search"],
  ["#/catalog", "catalog"],
  ["#/no-such-route", "pet"],
];

const DEFAULTS = {
  locale: "",
  scale: 0.8,
  sleepAfterSeconds: 300,
  sleepUnit: "minutes",
  searchEngine: "google",
  activePetId: "",
  petVisible: true,
  tasks: [],
  warmReminderRules: [],
  petDisplayNames: {},
};

let server: StaticServer;
beforeAll(async () => {
  server = await startStaticServer();
});
afterAll(async () => {
  await server?.close();
});

async function openRoute(page: Page, hash: string): Promise<void> {
  await page.goto(`${server.origin}/index.html${hash}`);
}

async function settled(page: Page, dataRoute: string, lang: string): Promise<void> {
  await page.waitForFunction(
    ([route, tag]) => document.body.dataset.route === route && document.documentElement.lang === tag,
    [dataRoute, lang] as const,
  );
  await page.waitForLoadState("load");
}

describe.each([
  ["en-US", "en", "en"],
  ["de-DE", "de", "de"],
])("browser mock, browser language %s", (browserLocale, code, tag) => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launchBrowser(browserLocale);
  });
  afterAll(async () => {
    await browser?.close();
  });

  it("the first page stores the browser's language, reloading once only when it is not English", async () => {
    const page = await browser.context.newPage();
    const problems = watchProblems(page);
    await countLoads(page);
    await openRoute(page, "#/pet");
    await page.waitForFunction((c) => localStorage.getItem("i18nextLng") === c, code);
    await settled(page, "pet", tag);
    if (code !== "en") await page.waitForFunction(() => sessionStorage.getItem("test-loads") === "2");
    expect(await loadsOf(page)).toBe(code === "en" ? 1 : 2);
    expect(problems).toEqual([]);
    await page.close();
  });

  it.each(ROUTES)("route %j loads", async (hash, dataRoute) => {
    const page = await browser.context.newPage();
    const problems = watchProblems(page);
    await countLoads(page);
    await openRoute(page, hash);
    await settled(page, dataRoute, tag);
    expect(await loadsOf(page)).toBe(1);
    expect(await page.locator("#root").count()).toBe(1);

    if (dataRoute === "control-panel") {
      const logo = page.locator("img.control-panel-brand-logo");
      await logo.waitFor();
      await page.waitForFunction(() => {
        const img = document.querySelector<HTMLImageElement>("img.control-panel-brand-logo");
        return img?.complete && img.naturalWidth > 0;
      });
      expect(await logo.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight])).toEqual([
        2172, 724,
      ]);
      expect(await logo.getAttribute("alt")).toBe(expectedMessage(code, "control_panel_title"));
      const powered = page.locator(".control-panel-brand-powered-by");
      expect(await powered.evaluate((el) => getComputedStyle(el).fontFamily)).toMatch(/^"?Nunito/);
      await page.evaluate(() => document.fonts.ready);
      expect(await page.evaluate(() => document.fonts.check('600 11px "Nunito"', "Powered by"))).toBe(true);
    }
    if (dataRoute === "catalog") {
      expect(await page.locator("h1").textContent()).toBe(expectedMessage(code, "catalog_title"));
    }
    if (dataRoute === "search") {
      expect(await page.locator("button[type=submit]").textContent()).toBe(
        expectedMessage(code, "search_page_go", { engine: "google" }),
      );
    }
    if (["pet", "pet-menu", "scale", "bubble", "screenshot-pin"].includes(dataRoute)) {
      const backgrounds = await page.evaluate(() =>
        [document.documentElement, document.body, document.getElementById("root")!].map(
          (el) => getComputedStyle(el).backgroundColor,
        ),
      );
      expect(backgrounds).toEqual(["rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)", "rgba(0, 0, 0, 0)"]);
    }
    expect(problems).toEqual([]);
    await page.close();
  });
});

describe("fake native bridge", () => {
  let browser: Browser;
  beforeAll(async () => {
    browser = await launchBrowser("en-US");
  });
  afterAll(async () => {
    await browser?.close();
  });

  async function until(check: () => boolean): Promise<void> {
    for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 25));
    expect(check()).toBe(true);
  }

  it("a command call and an event delivery round trip", async () => {
    const shell = new FakeShell().reply("get_preferences", () => ({ ...DEFAULTS, locale: "en" }));
    const page = await browser.context.newPage();
    const problems = watchProblems(page);
    await shell.attach(page, "pet");
    await openRoute(page, "#/pet");

    await until(() => shell.calls("get_preferences", "pet").length === 1);
    await until(() => shell.calls("plugin:event|listen").some((c) => c.args.event === "prefs-updated"));
    await until(() => shell.calls("client_pet_trace_log").length >= 2);
    const lines = shell.calls("client_pet_trace_log").map((c) => String(c.args.line));
    expect(lines[0]).toMatch(/^\[tovalin\] frontend-ready \{"hash":"#\/pet","userAgent":".+"\}$/);
    expect(lines[1]).toMatch(/^\[tovalin\] debug-hint \{/);

    await shell.emit("prefs-updated", null);
    await until(() => shell.calls("get_preferences", "pet").length === 2);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("a prefs-updated event updates the store of another page", async () => {
    let stored = { ...DEFAULTS, locale: "en" };
    const shell = new FakeShell()
      .reply("get_preferences", () => stored)
      .reply("get_pet_library_snapshot", () => ({ ready: true, pets: [], networkTasks: [] }));
    const panel = await browser.context.newPage();
    const search = await browser.context.newPage();
    await shell.attach(panel, "control-panel");
    await shell.attach(search, "search");
    await countLoads(search);
    await openRoute(panel, "#/general");
    await openRoute(search, "#/search");
    await settled(panel, "control-panel", "en");
    await settled(search, "search", "en");
    await until(() => shell.calls("get_preferences").length === 2);
    await until(() => shell.calls("plugin:event|listen", "search").some((c) => c.args.event === "prefs-updated"));
    expect(shell.calls("plugin:window|set_title", "control-panel").at(-1)?.args).toEqual({
      value: expectedMessage("en", "window_title_control_panel"),
    });

    // What the back end does after any window's patch: store, then tell every window.
    stored = { ...stored, locale: "fr", searchEngine: "bing" };
    await shell.emit("prefs-updated", null);
    await settled(search, "search", "fr");
    await search.waitForFunction(
      (text) => document.querySelector("button[type=submit]")?.textContent === text,
      expectedMessage("fr", "search_page_go", { engine: "bing" }),
    );
    await settled(panel, "control-panel", "fr");
    await until(
      () =>
        shell.calls("plugin:window|set_title", "control-panel").at(-1)?.args.value ===
        expectedMessage("fr", "window_title_control_panel"),
    );
    expect(await loadsOf(search)).toBeLessThanOrEqual(2);
    await panel.close();
    await search.close();
  });

  it("back-end texts are shown as text, and a selection goes through the command", async () => {
    const name = '<img src=x onerror="document.title=1">Mochi';
    const shell = new FakeShell()
      .reply("get_preferences", () => ({ ...DEFAULTS, locale: "en" }))
      .reply("list_installed_pets", () => [{ petId: "p-1", name }])
      .reply("select_pet", (args) => {
        if (args.petId !== "p-1") throw new CommandError("unknown pet");
        return { petId: "p-1" };
      });
    const page = await browser.context.newPage();
    const problems = watchProblems(page);
    await shell.attach(page, "catalog");
    await openRoute(page, "#/catalog");
    const row = page.locator('li[data-pet-id="p-1"]');
    await row.waitFor();
    expect(await row.locator(".test-view__name").textContent()).toBe(name);
    expect(await page.locator("li img").count()).toBe(0);

    await row.locator("button").click();
    await page.waitForFunction(() => window.location.hash === "#/pet" && document.body.dataset.route === "pet");
    expect(shell.calls("select_pet").map((c) => c.args)).toEqual([{ petId: "p-1" }]);
    expect(problems).toEqual([]);
    await page.close();
  });
});
