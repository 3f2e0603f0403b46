// The control panel in Chromium under the fake native bridge: splash and start-up, navigation
// requests, the tabs, every control's command (and its failure shown, the stored value back),
// drafts across reloads.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import {
  CommandError,
  countLoads,
  expectedMessage,
  loadsOf,
  FakeShell,
  launchBrowser,
  READY_SNAPSHOT,
  watchProblems,
} from "./harness";
import { until } from "./petHarness";
import { browserSession } from "./session";

const DEFAULTS = {
  locale: "en",
  scale: 0.8,
  sleepAfterSeconds: 300,
  sleepUnit: "minutes",
  companionChatterEnabled: false,
  reminderSoundEnabled: true,
  launchAtLogin: false,
  uiTheme: "cute",
  warmReminderRules: [],
  activePetId: "",
  windowX: 120,
  windowY: 120,
  searchEngine: "google",
  customSearchUrl: "",
  searchOpenMethod: "system",
  searchOpenApp: "",
  screenshotShortcut: "CommandOrControl+Shift+S",
  tasks: [],
  customizationUrl: "https://tovalin.app/contact",
  petDisplayNames: {},
  devPetRegionOverlay: false,
  petVisible: true,
  clickThrough: false,
  typingCompanionEnabled: true,
};
const READY = READY_SNAPSHOT;

const t = browserSession("en-US");

/** A back end that stores what the panel writes, and answers the start-up. */
function backEnd() {
  let prefs: Record<string, unknown> = { ...DEFAULTS };
  const shell = new FakeShell()
    .reply("get_pet_library_snapshot", () => READY)
    .reply("get_preferences", () => prefs)
    .reply("get_account_state", () => ({ status: "signedOut" }))
    .reply("patch_preferences", (a) => void (prefs = { ...prefs, ...(a.patch as object) }))
    .reply("replace_tasks", (a) => void (prefs = { ...prefs, tasks: a.tasks }))
    .reply("replace_reminder_rules", (a) => void (prefs = { ...prefs, warmReminderRules: a.rules }));
  return { shell, prefs: () => prefs };
}

/** What each opened page reported as broken (script errors, console errors). */
const problemsOf = new WeakMap<Page, string[]>();

async function openPanel(shell: FakeShell, hash: string, label = "control-panel"): Promise<Page> {
  const page = await t.browser.context.newPage();
  problemsOf.set(page, watchProblems(page));
  await shell.attach(page, label);
  await page.goto(`${t.server.origin}/index.html${hash}`);
  return page;
}

const frameShown = (page: Page) => page.waitForFunction(() => document.body.dataset.route === "control-panel");

/** The boot trace lines the panel sent, as objects. */
function bootEvents(shell: FakeShell): Record<string, unknown>[] {
  return shell
    .calls("client_pet_trace_log")
    .map((c) => String(c.args.line))
    .filter((l) => l.startsWith("[tovalin] boot "))
    .map((l) => JSON.parse(l.slice("[tovalin] boot ".length)) as Record<string, unknown>);
}

describe("start-up", () => {
  it("shows the splash until startup-ready, then the frame", async () => {
    const { shell } = backEnd();
    shell.reply("get_pet_library_snapshot", () => ({ ...READY, ready: false }));
    const page = await openPanel(shell, "#/care");
    await page.waitForFunction(() => document.body.dataset.route === "splash");
    expect(await page.locator("output.boot-splash[aria-busy=true]").count()).toBe(1);
    await until(() => shell.calls("plugin:event|listen").some((c) => c.args.event === "startup-ready"));
    await shell.emit("startup-ready", READY);
    await frameShown(page);
    expect(await page.locator(".control-panel-tabs [aria-selected=true]").textContent()).toContain("Care");
    await page.close();
  });

  it("without startup-ready: after 12 s native fails with the fallback text and the frame opens; a task past 10 s gives degraded", async () => {
    const own = await launchBrowser("en-US");
    try {
      const { shell } = backEnd();
      shell.reply("get_pet_library_snapshot", () => ({ ...READY, ready: false }));
      shell.reply("get_account_state", () => new Promise(() => {}));
      const page = await own.context.newPage();
      await page.clock.install();
      await shell.attach(page, "control-panel");
      await page.goto(`${t.server.origin}/index.html#/general`);
      await page.waitForFunction(() => document.body.dataset.route === "splash");
      await until(() => shell.calls("get_pet_library_snapshot").length === 1);
      await page.clock.runFor(11_900);
      expect(await page.evaluate(() => document.body.dataset.route)).toBe("splash");
      await page.clock.runFor(200);
      await until(() =>
        bootEvents(shell).some(
          (e) =>
            e.event === "interface-startup-task" &&
            e.id === "native" &&
            e.status === "failed" &&
            e.error === "Native readiness unavailable; using local fallback",
        ),
      );
      await page.clock.runFor(10_100);
      await frameShown(page);
      const complete = bootEvents(shell).find((e) => e.event === "interface-startup-complete");
      expect(complete?.degraded).toBe(true);
      expect((complete?.tasks as Record<string, { status: string }>).account.status).toBe("timedOut");
      await page.close();
    } finally {
      await own.close();
    }
  });
});

describe("navigation", () => {
  it("a request pending before load and one sent later are each applied and acknowledged once; 4, 3, 4", async () => {
    const { shell } = backEnd();
    shell.reply("get_pending_control_panel_navigation", () => ({
      sequence: 2,
      tab: "tasks",
      clipKey: null,
      clipNonce: null,
    }));
    const page = await openPanel(shell, "#/pets");
    await page.waitForFunction(() => window.location.hash === "#/tasks");
    await frameShown(page);
    const nav = (sequence: number, tab: string) =>
      shell.emit("control-panel-navigation", { sequence, tab, clipKey: null, clipNonce: null });
    await nav(2, "tasks");
    await nav(4, "care");
    await nav(3, "general");
    await nav(4, "care");
    await page.waitForFunction(() => window.location.hash === "#/care");
    await until(() => shell.calls("acknowledge_control_panel_navigation").length === 2);
    expect(shell.calls("acknowledge_control_panel_navigation").map((c) => c.args)).toEqual([
      { sequence: 2 },
      { sequence: 4 },
    ]);
    expect(await page.evaluate(() => window.location.hash)).toBe("#/care");
    await page.close();
  });

  it("account-state-changed signed in with a pets navigation shows Pets and a signed-in card", async () => {
    const { shell } = backEnd();
    const page = await openPanel(shell, "#/general");
    await frameShown(page);
    await page.getByRole("button", { name: "Sign in" }).waitFor();
    const user = { id: "u1", name: "mia park", email: "mia@example.com", image: "/no-such-avatar.png", role: "admin" };
    await shell.emit("account-state-changed", { status: "signedIn", user });
    await shell.emit("control-panel-navigation", { sequence: 7, tab: "pets", clipKey: null, clipNonce: null });
    await page.waitForFunction(() => window.location.hash === "#/pets");
    expect(await page.locator(".control-panel-tabs [aria-selected=true]").textContent()).toContain("Pets");
    await page.getByRole("tab", { name: "Settings" }).click();
    await page.getByText("mia park (Admin)").waitFor();
    // the picture fails to load: the letter shows
    await page.waitForFunction(() => document.querySelector(".control-panel-avatar")?.textContent === "M");
    await page.close();
  });

  it("every tab opens from its bar", async () => {
    const { shell } = backEnd();
    const page = await openPanel(shell, "#/pets");
    await frameShown(page);
    for (const [label, hash] of [
      ["Actions", "#/actions"],
      ["Care", "#/care"],
      ["Tasks", "#/tasks"],
      ["Settings", "#/general"],
      ["Pets", "#/pets"],
    ]) {
      await page.getByRole("tab", { name: label }).click();
      await page.waitForFunction((h) => window.location.hash === h, hash);
    }
    await page.close();
  });
});

interface ControlRow {
  name: string;
  hash: string;
  setup?: (shell: FakeShell, page: Page) => Promise<void>;
  act: (page: Page) => Promise<void>;
  cmd: string;
  args: Record<string, unknown> | ((a: Record<string, unknown>) => boolean);
  /** After a failure: the value shown again is the stored one. */
  restored?: (page: Page) => Promise<boolean>;
  /** The text a failure shows, when it is not the back end's own. */
  failText?: string;
}

const updateState = (extra: Record<string, unknown>) => ({
  status: "available",
  currentVersion: "2.0.1",
  version: "2.1.0",
  releaseNotes: null,
  publishedAt: null,
  totalBytes: null,
  downloadedBytes: 0,
  error: null,
  updateRequired: false,
  minimumSupportedVersion: null,
  ...extra,
});

const ROWS: ControlRow[] = [
  {
    name: "care: interval of the water rule",
    hash: "#/care",
    act: async (p) => {
      const input = p.locator('[data-rule="water"] input[inputmode=numeric]');
      await input.fill("50");
      await input.press("Enter");
    },
    cmd: "replace_reminder_rules",
    args: (a) =>
      JSON.stringify((a.rules as { id: string; minutes: number }[]).map((r) => [r.id, r.minutes])) ===
      JSON.stringify([
        ["move", 25],
        ["water", 50],
        ["eyes", 60],
      ]),
    restored: async (p) => (await p.locator('[data-rule="water"] input[inputmode=numeric]').inputValue()) === "45",
  },
  {
    name: "care: reminder sound",
    hash: "#/care",
    act: (p) => p.getByRole("switch", { name: "Reminder sound" }).click(),
    cmd: "patch_preferences",
    args: { patch: { reminderSoundEnabled: false } },
    restored: async (p) =>
      (await p.getByRole("switch", { name: "Reminder sound" }).getAttribute("aria-checked")) === "true",
  },
  {
    name: "care: add reminder",
    hash: "#/care",
    act: (p) => p.getByRole("button", { name: "+ Add reminder" }).click(),
    cmd: "replace_reminder_rules",
    args: (a) => (a.rules as unknown[]).length === 4,
    restored: async (p) => (await p.locator("[data-rule]").count()) === 3,
  },
  {
    name: "tasks: add",
    hash: "#/tasks",
    act: async (p) => {
      await p.getByRole("textbox", { name: "Task" }).fill("  Walk the cat ");
      await p.getByRole("textbox", { name: "Task" }).press("Enter");
    },
    cmd: "replace_tasks",
    args: (a) => {
      const [task] = a.tasks as { title: string; enabled: boolean; dueAtMs: number; done: boolean }[];
      return (
        (a.tasks as unknown[]).length === 1 &&
        task.title === "Walk the cat" &&
        !task.enabled &&
        task.dueAtMs === 0 &&
        !task.done
      );
    },
    restored: async (p) => (await p.locator("[data-task]").count()) === 0,
  },
  {
    name: "settings: search engine",
    hash: "#/general",
    act: async (p) => void (await p.getByRole("combobox", { name: "Search engine" }).selectOption("bing")),
    cmd: "patch_preferences",
    args: { patch: { searchEngine: "bing" } },
    restored: async (p) => (await p.getByRole("combobox", { name: "Search engine" }).inputValue()) === "google",
  },
  {
    name: "settings: screenshot shortcut",
    hash: "#/general",
    act: async (p) => {
      await p.getByRole("button", { name: "Control+Shift+S" }).click();
      await p.keyboard.press("s");
      await p.getByText("Press Super / Control / Alt too").waitFor();
      await p.keyboard.press("Control+Alt+4");
    },
    cmd: "patch_preferences",
    args: { patch: { screenshotShortcut: "Control+Option+4" } },
    restored: async (p) => (await p.locator(".control-panel-shortcut-field").textContent()) === "Control+Shift+S",
  },
  {
    name: "account: sign in",
    hash: "#/general",
    act: (p) => p.getByRole("button", { name: "Sign in" }).click(),
    cmd: "start_account_login",
    args: {},
  },
  {
    name: "account: sign out",
    hash: "#/general",
    setup: (shell) =>
      shell.emit("account-state-changed", { status: "signedIn", user: { id: "u", name: "Ann", email: "a@b.c" } }),
    act: (p) => p.getByRole("button", { name: "Sign out" }).click(),
    cmd: "sign_out_account",
    args: {},
  },
  {
    name: "account: treats Manage",
    hash: "#/general",
    setup: async (shell) => {
      shell.reply("get_account_credits", () => ({ balance: 12, uiVisible: true }));
      await shell.emit("account-state-changed", { status: "signedIn", user: { id: "u", name: "Ann", email: "a@b.c" } });
    },
    act: (p) => p.getByRole("button", { name: "Manage" }).click(),
    cmd: "open_url",
    args: (a) => typeof a.url === "string" && a.url.endsWith("/settings/credits"),
  },
  {
    name: "settings: check for updates",
    hash: "#/general",
    setup: async (shell) =>
      void shell
        .reply("get_app_update_state", () => {
          throw new CommandError("Command get_app_update_state not found");
        })
        .reply("check_app_update", () => updateState({ status: "upToDate", version: null })),
    act: (p) => p.getByRole("button", { name: "Check for updates" }).click(),
    cmd: "check_app_update",
    args: {},
    failText: "Could not check for updates. Try again.",
  },
  {
    name: "header: update button",
    hash: "#/care",
    setup: async (shell) => {
      shell
        .reply("get_app_update_state", () => {
          throw new CommandError("unavailable");
        })
        .reply("run_app_update", () => updateState({ status: "downloading" }));
      await shell.emit("app-update-state", updateState({}));
    },
    act: (p) => p.getByRole("button", { name: "Update", exact: true }).click(),
    cmd: "run_app_update",
    args: {},
    failText: "Could not start the update. Try again.",
  },
  {
    name: "overlay: quit",
    hash: "#/care",
    setup: (shell) => shell.emit("app-update-state", updateState({ updateRequired: true })),
    act: (p) => p.getByRole("button", { name: "Quit Tovalin" }).click(),
    cmd: "exit_app_for_update",
    args: {},
  },
];

describe("controls: each sends its command; a failure shows its text and the stored value", () => {
  it.each(ROWS.flatMap((row) => [[row.name, row, false] as const, [`${row.name} (failing)`, row, true] as const]))(
    "%s",
    async (_name, row, failing) => {
      const { shell } = backEnd();
      const page = await openPanel(shell, row.hash);
      await frameShown(page);
      await until(() => shell.calls("plugin:event|listen").some((c) => c.args.event === "app-update-state"));
      await row.setup?.(shell, page);
      if (failing) {
        shell.reply(row.cmd, () => {
          throw new CommandError(`Command ${row.cmd} not found`);
        });
      }
      await row.act(page);
      await until(() => shell.calls(row.cmd).length > 0);
      const args = shell.calls(row.cmd)[0].args;
      if (typeof row.args === "function") expect(row.args(args)).toBe(true);
      else expect(args).toEqual(row.args);
      if (failing) {
        await page
          .getByText(row.failText ?? `Command ${row.cmd} not found`)
          .first()
          .waitFor();
        if (row.restored) await until(() => row.restored!(page));
      } else {
        expect(await page.locator(".control-panel-error").count()).toBe(0);
        expect(problemsOf.get(page)).toEqual([]);
      }
      await page.close();
    },
  );
});

describe("session", () => {
  it("a draft survives a reload and Escape restores the stored value; other windows never write the session", async () => {
    const { shell } = backEnd();
    const page = await openPanel(shell, "#/care");
    await frameShown(page);
    const message = page.locator('[data-rule="move"] input[aria-label="Reminder text"]');
    await message.fill("Stand up!");
    await page.reload();
    await frameShown(page);
    expect(await message.inputValue()).toBe("Stand up!");
    await message.press("Escape");
    expect(await message.inputValue()).toMatch(/Time to stretch/);
    expect(shell.calls("replace_reminder_rules")).toEqual([]);

    const before = await page.evaluate(() => localStorage.getItem("tovalin:control-panel-session"));
    const pet = await openPanel(shell, "#/pet", "pet");
    await pet.waitForFunction(() => document.body.dataset.route === "pet");
    expect(await pet.evaluate(() => localStorage.getItem("tovalin:control-panel-session"))).toBe(before);
    await pet.close();
    await page.close();
  });

  it("a language change reloads only once its write has settled; a custom search address is stored trimmed", async () => {
    const { shell, prefs } = backEnd();
    let release: () => void = () => undefined;
    const held = new Promise<void>((ok) => (release = ok));
    shell.reply("patch_preferences", async (a) => {
      if ((a.patch as { locale?: string }).locale) await held;
      Object.assign(prefs(), a.patch as object);
    });
    const page = await t.browser.context.newPage();
    await countLoads(page);
    await shell.attach(page, "control-panel");
    await page.goto(`${t.server.origin}/index.html#/general`);
    await frameShown(page);
    await page.getByRole("combobox", { name: "Search engine" }).selectOption("custom");
    const url = page.getByRole("textbox", { name: "Custom search URL" });
    await url.fill("  https://find.example/?q=%@  ");
    await url.press("Enter");
    await until(() => prefs().customSearchUrl === "https://find.example/?q=%@");

    await page.getByRole("combobox", { name: "Language" }).selectOption("de");
    await until(() =>
      shell.calls("patch_preferences").some((c) => (c.args.patch as { locale?: string }).locale === "de"),
    );
    expect(await loadsOf(page)).toBe(1);
    release();
    await page.waitForFunction(
      (label) => document.querySelector(".control-panel-tabs [aria-selected=true]")?.textContent?.includes(label),
      expectedMessage("de", "settings_tab_general"),
    );
    expect(await loadsOf(page)).toBe(2);
    expect(prefs().locale).toBe("de");
    await page.close();
  });

  it("tasks: a toggle among 5,000 redraws that row only, and a pasted wall of text stays inside its row", async () => {
    const { shell, prefs } = backEnd();
    const due = Date.UTC(2026, 11, 24, 9, 0);
    const tasks = Array.from({ length: 5000 }, (_, i) => ({
      id: `t${i}`,
      title: i === 0 ? "x".repeat(512 * 1024) : `Task ${i}`,
      note: "",
      dueAtMs: due,
      enabled: true,
      done: false,
      createdAtMs: 5000 - i,
    }));
    shell.reply("get_preferences", () => ({ ...prefs(), tasks }));
    const page = await openPanel(shell, "#/tasks");
    await frameShown(page);
    await page.locator("[data-task=t4999]").waitFor();
    // Every due date drawn goes through the date formatter; count what one toggle draws.
    await page.evaluate(() => {
      const w = window as unknown as { __formats: number };
      w.__formats = 0;
      const format = Object.getOwnPropertyDescriptor(Intl.DateTimeFormat.prototype, "format")!;
      Object.defineProperty(Intl.DateTimeFormat.prototype, "format", {
        configurable: true,
        get(this: Intl.DateTimeFormat) {
          const bound = format.get!.call(this) as (d?: Date | number) => string;
          return (d?: Date | number) => {
            w.__formats++;
            return bound(d);
          };
        },
      });
      const local = Date.prototype.toLocaleDateString;
      Date.prototype.toLocaleDateString = function (this: Date, ...args: Parameters<Date["toLocaleDateString"]>) {
        w.__formats++;
        return local.apply(this, args);
      };
    });
    const row = page.locator("[data-task=t2500]");
    await row.getByRole("checkbox", { name: "Done" }).check();
    await until(() => shell.calls("replace_tasks").length === 1);
    const sent = shell.calls("replace_tasks")[0].args.tasks as { id: string; done: boolean }[];
    expect(sent.filter((x) => x.done).map((x) => x.id)).toEqual(["t2500"]);
    await page.locator("[data-task=t2500].is-done").waitFor();
    expect(await page.evaluate(() => (window as unknown as { __formats: number }).__formats)).toBeLessThanOrEqual(2);

    const width = await page.evaluate(() => window.innerWidth);
    const remove = await page.locator("[data-task=t0]").getByRole("button", { name: "Delete" }).boundingBox();
    expect(remove).not.toBeNull();
    expect(remove!.x + remove!.width).toBeLessThanOrEqual(width);
    const rowBox = await page.locator("[data-task=t0]").boundingBox();
    expect(rowBox!.height).toBeLessThan(200);
    await page.close();
  });

  it("unreadable preferences: Care and Tasks offer a Retry instead of their editors", async () => {
    const { shell, prefs } = backEnd();
    let fail = true;
    shell.reply("get_preferences", () => {
      if (fail) throw new CommandError("Command get_preferences not found");
      return prefs();
    });
    const page = await openPanel(shell, "#/tasks");
    await frameShown(page);
    await page.getByText("Command get_preferences not found").waitFor();
    expect(await page.getByRole("textbox", { name: "Task" }).count()).toBe(0);
    fail = false;
    await page.getByRole("button", { name: "Retry" }).click();
    await page.getByRole("textbox", { name: "Task" }).waitFor();
    await page.close();
  });
});
