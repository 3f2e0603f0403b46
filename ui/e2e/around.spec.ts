// The pet's satellite pages in Chromium under the fake bridge: the menu, the bubble and the
// scale panel. Page time runs on Playwright's clock where a rule depends on it (the 350 ms
// close guard); everything else waits for a state.
import { describe, expect, it } from "vitest";
import { CommandError, FakeShell } from "./harness";
import { PET, localClips, petPreferences, until } from "./petHarness";
import { pageSession } from "./session";

const SHOTS = process.env.TOVALIN_SHOTS_DIR;

const t = pageSession();

async function shot(name: string): Promise<void> {
  if (SHOTS) await t.page.screenshot({ path: `${SHOTS}/${name}.png` });
}

/** Page time stands still until a test moves it with `page.clock.runFor`. */
async function pauseClock(): Promise<void> {
  const t0 = Date.UTC(2026, 5, 1, 9, 0, 0);
  await t.page.clock.install({ time: t0 });
  await t.page.clock.pauseAt(t0 + 1000);
}

const args = (shell: FakeShell, cmd: string) => shell.calls(cmd).map((c) => c.args);

describe("pet menu", () => {
  async function openMenu(clips: unknown[] = [...localClips(["sit_idle", "lick_paw"]), ...hideSeek(9)]) {
    const shell = new FakeShell()
      .reply("get_preferences", () => petPreferences())
      .reply("load_default_package", () => ({ ...PET }))
      .reply("list_local_action_clips", () => clips)
      .reply("read_catalog_actions_cache", () => null);
    await shell.attach(t.page, "pet-menu");
    await t.page.setViewportSize({ width: 448, height: 520 });
    await pauseClock();
    await t.page.goto(`${t.server.origin}/index.html#/pet-menu`);
    await t.page.waitForFunction(() => document.body.dataset.route === "pet-menu");
    await shell.emit("pet-menu-open", { submenuOnLeft: false });
    await until(() => shell.calls("reveal_pet_menu").length === 2);
    return shell;
  }

  const hideSeek = (frames: number) => [
    {
      clipKey: "hide_seek",
      frames: Array.from({ length: frames }, (_, i) => `/f/${i}.webp`),
      fps: 8,
      width: 128,
      height: 128,
      updatedAtMs: 1,
    },
  ];

  it("opens: sized for the empty contents, then for the read ones, revealed after each", async () => {
    const shell = await openMenu();
    expect(args(shell, "resize_pet_menu")).toEqual([
      { actionCount: 1, hideSeekVisible: false },
      { actionCount: 8, hideSeekVisible: true },
    ]);
    expect(shell.invocations.map((i) => i.cmd).filter((c) => /_pet_menu$/.test(c))).toEqual([
      "resize_pet_menu",
      "reveal_pet_menu",
      "resize_pet_menu",
      "reveal_pet_menu",
    ]);
    await t.page.getByRole("menuitem", { name: "Actions" }).hover();
    await t.page.getByRole("menuitem", { name: "Lick paw" }).hover();
    await shot("menu");
  });

  it("keeps open on focus loss within 350 ms and closes on a later one", async () => {
    const shell = await openMenu();
    await t.page.clock.runFor(300);
    await shell.emit("tovalin://blur", null, "pet-menu");
    expect(await t.page.getByRole("menu").count()).toBe(1);
    expect(shell.calls("hide_pet_menu")).toHaveLength(0);
    await t.page.clock.runFor(60);
    await shell.emit("tovalin://blur", null, "pet-menu");
    await until(() => shell.calls("hide_pet_menu").length === 1);
    await until(async () => (await t.page.getByRole("menu").count()) === 0);
  });

  it.each([
    ["Control Panel", null, "open_control_panel_window", { tab: "pets", clipKey: null }, 2],
    ["Hide and seek", null, "begin_hide_seek", {}, 2],
    ["Scale", null, "show_scale_panel", {}, 1],
    ["Hide", null, "set_pet_visible", { visible: false }, 2],
    ["Screenshot", null, "start_screenshot", {}, 2],
    ["Exit", null, "request_pet_exit", {}, 2],
    ["Sit", "Actions", "play_pet_action", { clipKey: "sit_idle", ...PET }, 1],
    [/^Tease/, "Actions", "open_control_panel_window", { tab: "actions", clipKey: "tease" }, 2],
  ])("%s calls its command and hides the menu (%s, %s, %j, %i)", async (label, parent, cmd, expected, hides) => {
    const shell = await openMenu();
    await t.page.clock.runFor(400);
    if (parent) await t.page.getByRole("menuitem", { name: parent }).hover();
    await t.page
      .getByRole("menuitem", typeof label === "string" ? { name: label, exact: true } : { name: label })
      .first()
      .click();
    await until(() => shell.calls(cmd).length === 1);
    expect(shell.calls(cmd)[0].args).toEqual(expected);
    await until(() => shell.calls("hide_pet_menu").length === hides);
    await t.page.clock.runFor(100);
    expect(shell.calls("hide_pet_menu")).toHaveLength(hides);
  });

  it("Make My Own opens the maker's page with source=app", async () => {
    const shell = await openMenu();
    await t.page.clock.runFor(400);
    await t.page.getByRole("menuitem", { name: "Make My Own" }).click();
    await until(() => shell.calls("open_url").length === 1);
    expect(String(shell.calls("open_url")[0].args.url)).toMatch(
      /^https?:\/\/[^/]+\/tools\/desktop-brindlecraft\?source=app$/,
    );
  });

  it("searches the trimmed text and does nothing for a blank one", async () => {
    const shell = await openMenu();
    await t.page.clock.runFor(400);
    const field = t.page.getByRole("textbox", { name: "Search the web" });
    await field.fill("   ");
    await field.press("Enter");
    await t.page.getByRole("button", { name: "Search" }).click();
    await t.page.clock.runFor(50);
    expect(shell.calls("search_web")).toHaveLength(0);
    expect(await t.page.getByRole("menu").count()).toBe(1);
    await field.fill("  tabby cats ");
    await field.press("Enter");
    await until(() => shell.calls("hide_pet_menu").length === 2);
    expect(args(shell, "search_web")).toEqual([{ query: "tabby cats", engine: "" }]);
  });

  it("failing reads leave Actions disabled, hide-and-seek absent and report one action", async () => {
    const shell = new FakeShell()
      .reply("get_preferences", () => petPreferences())
      .reply("load_default_package", () => ({ ...PET }))
      .reply("list_local_action_clips", () => {
        throw new CommandError("disk gone");
      });
    await shell.attach(t.page, "pet-menu");
    await pauseClock();
    await t.page.goto(`${t.server.origin}/index.html#/pet-menu`);
    await t.page.waitForFunction(() => document.body.dataset.route === "pet-menu");
    t.problems.length = 0;
    await shell.emit("pet-menu-open", { submenuOnLeft: false });
    await until(() => shell.calls("reveal_pet_menu").length >= 1);
    await until(() => shell.calls("list_local_action_clips").length === 1);
    await t.page.clock.runFor(50);
    expect(args(shell, "resize_pet_menu")).toEqual([{ actionCount: 1, hideSeekVisible: false }]);
    expect(await t.page.getByRole("menuitem", { name: "Actions" }).getAttribute("aria-disabled")).toBe("true");
    expect(await t.page.getByRole("menuitem", { name: "Hide and seek" }).count()).toBe(0);
    t.problems.length = 0; // the failed read is written to the console on purpose
  });

  it("an 8-frame hide_seek clip hides the game", async () => {
    const shell = await openMenu([...localClips(["sit_idle"]), ...hideSeek(8)]);
    expect(args(shell, "resize_pet_menu").at(-1)).toEqual({ actionCount: 8, hideSeekVisible: false });
    expect(await t.page.getByRole("menuitem", { name: "Hide and seek" }).count()).toBe(0);
  });
});

describe("bubble", () => {
  async function openBubble(first: unknown) {
    const shell = new FakeShell()
      .reply("get_preferences", () => petPreferences())
      .reply("get_pet_bubble_message", () => first);
    await shell.attach(t.page, "pet-bubble");
    // the bubble floats while motion is allowed; clicks want a still target
    await t.page.emulateMedia({ reducedMotion: "reduce" });
    await t.page.setViewportSize({ width: 300, height: 152 });
    await t.page.goto(`${t.server.origin}/index.html#/bubble`);
    return shell;
  }

  const layoutSize = () =>
    t.page.evaluate(() => {
      const el = document.querySelector<HTMLElement>(".bubble")!;
      return { width: Math.ceil(el.offsetWidth) + 32, height: Math.ceil(el.offsetHeight) + 32 };
    });

  it("picks up a message shown before it started and fits the window to its layout box + 32", async () => {
    const shell = await openBubble({ id: "abc", text: "🚶 Time to stretch—take a short walk." });
    await until(() => shell.calls("fit_pet_bubble").length >= 1);
    expect(shell.calls("fit_pet_bubble").at(-1)!.args).toEqual(await layoutSize());
    expect(await t.page.getByRole("button", { name: "Dismiss message" }).textContent()).toBe("OK");
    await shot("bubble");
    await t.page.getByRole("button", { name: "Dismiss message" }).click();
    await until(() => shell.calls("hide_pet_bubble").length === 1);
  });

  it("a long text asks for 300 × 152 at most and scrolls inside the bubble", async () => {
    const shell = await openBubble(null);
    await t.page.waitForFunction(() => document.body.dataset.route === "bubble");
    await shell.emit("pet-bubble-message", { id: "long", text: "📝 Task reminder: " + "water the plants ".repeat(40) });
    await until(() => shell.calls("fit_pet_bubble").length >= 1);
    expect(shell.calls("fit_pet_bubble").at(-1)!.args).toEqual({ width: 300, height: 152 });
    const scrolls = await t.page.evaluate(() => {
      const text = document.querySelector<HTMLElement>(".bubble-text")!;
      return text.scrollHeight > text.clientHeight;
    });
    expect(scrolls).toBe(true);
    await shot("bubble-long");
  });
});

describe("scale panel", () => {
  async function openScale(prefs = petPreferences({ scale: 0.8 }), patch?: () => void) {
    const shell = new FakeShell()
      .reply("get_preferences", () => ({ ...prefs }))
      .reply("patch_preferences", (a) => {
        patch?.();
        Object.assign(prefs, (a as { patch: object }).patch);
      });
    await shell.attach(t.page, "pet-scale");
    await t.page.setViewportSize({ width: 260, height: 44 });
    await pauseClock();
    await t.page.goto(`${t.server.origin}/index.html#/scale`);
    await until(async () => (await t.page.locator(".scale-value").textContent()) === "80%");
    return shell;
  }

  it("shows 80% and saves every step as its own exact patch", async () => {
    const shell = await openScale();
    await shot("scale");
    const slider = t.page.getByRole("slider", { name: "Pet size" });
    await slider.focus();
    await slider.press("ArrowRight");
    await until(() => shell.calls("patch_preferences").length === 1);
    await slider.press("ArrowRight");
    await until(() => shell.calls("patch_preferences").length === 2);
    expect(args(shell, "patch_preferences")).toEqual([{ patch: { scale: 0.82 } }, { patch: { scale: 0.84 } }]);
    expect(await t.page.locator(".scale-value").textContent()).toBe("84%");
  });

  it("a refused save puts the slider back to the stored value", async () => {
    const shell = await openScale(petPreferences({ scale: 0.8 }), () => {
      throw new CommandError("database is locked");
    });
    const slider = t.page.getByRole("slider", { name: "Pet size" });
    await slider.focus();
    await slider.press("ArrowRight");
    await until(() => shell.calls("get_preferences").length >= 2);
    await until(async () => (await slider.inputValue()) === "0.8");
    expect(await t.page.locator(".scale-value").textContent()).toBe("80%");
    t.problems.length = 0; // the refusal is written to the console on purpose
  });

  it.each(["Escape", "Enter"])("%s hides it", async (key) => {
    const shell = await openScale();
    await t.page.getByRole("slider", { name: "Pet size" }).press(key);
    await until(() => shell.calls("hide_scale_panel").length === 1);
  });

  it("focus loss within 350 ms of opening keeps it, a later one hides it", async () => {
    const shell = await openScale();
    await shell.emit("scale-panel-open", null);
    await t.page.clock.runFor(200);
    await shell.emit("tovalin://blur", null, "pet-scale");
    expect(shell.calls("hide_scale_panel")).toHaveLength(0);
    await t.page.clock.runFor(200);
    await shell.emit("tovalin://blur", null, "pet-scale");
    await until(() => shell.calls("hide_scale_panel").length === 1);
  });
});
