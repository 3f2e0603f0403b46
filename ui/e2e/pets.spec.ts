// The Pets tab and adoption in Chromium under the fake native bridge: the paged grid, the
// settings and profile controls with their failures, sign-in states, the premium gate and its
// checkout, adopting and teaching the basics. Timings run on the browser's clock.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { defaultPreferences } from "../src/stores/preferences/defaults";
import { CommandError, expectedMessage, FakeShell, launchBrowser, watchProblems, type Browser } from "./harness";
import { FIXTURES, serveAssets, until } from "./petHarness";
import { browserSession } from "./session";

const t = browserSession("en-US");

interface Installed {
  petId: string;
  name: string;
  species: string;
  createdAtMs: number;
  thumbnail: string;
  assetsBaseUrl: string | null;
  bundled: boolean;
  [k: string]: unknown;
}

const installedPet = (i: number, extra: Partial<Installed> = {}): Installed => ({
  petId: `p${String(i).padStart(2, "0")}`,
  name: `Pet ${i}`,
  species: "cat",
  createdAtMs: 100_000 - i,
  thumbnail: "",
  assetsBaseUrl: null,
  bundled: false,
  ...extra,
});

const USER = { id: "u1", name: "Ann", email: "ann@example.com" };
const PRIVATE = { id: "priv", name: "Secret", species: "cat", isPrivate: true, createdAtMs: 5 };
const PREMIUM = {
  id: "prem",
  name: "",
  breed: "maine-coon",
  species: "cat",
  isPrivate: false,
  publicPack: "premium",
  actionIds: ["sit_idle"],
  createdAtMs: 4,
};
const FREE = { id: "free1", name: "Free", species: "cat", isPrivate: false, publicPack: "free", createdAtMs: 3 };

/** A back end that keeps what the panel changes: preferences, installed pets, clips, batches. */
class BackEnd {
  prefs: Record<string, unknown> = { ...defaultPreferences, locale: "en" };
  installed: Installed[] = [];
  list: Record<string, unknown>[] = [];
  account: Record<string, unknown> = { status: "signedOut" };
  clips = new Map<string, Set<string>>();
  batch: unknown = null;
  entitlements: (a: Record<string, unknown>) => unknown = () => ({ premium: false });
  readonly shell = new FakeShell();

  constructor() {
    this.shell
      .reply("get_pet_library_snapshot", () => ({
        ready: true,
        pets: this.visibleList(),
        sessionStatus: String(this.account.status),
        petListOk: this.list.length > 0,
        petListError: null,
        networkTasks: [],
      }))
      .reply("get_preferences", () => ({ ...this.prefs }))
      .reply("patch_preferences", (a) => void Object.assign(this.prefs, a.patch as object))
      .reply("get_account_state", () => this.account)
      .reply("list_installed_pets", () => this.installed)
      .reply("refresh_pet_library", () => this.visibleList())
      .reply("list_action_states", () => [])
      .reply("list_local_action_clips", (a) =>
        [...this.clipsOf(String(a.petId))].map((clipKey) => ({ clipKey, path: "", format: "webp", frames: [] })),
      )
      .reply("select_pet", (a) => void (this.prefs.activePetId = a.petId))
      .reply("set_pet_visible", (a) => void (this.prefs.petVisible = a.visible))
      .reply("get_account_entitlements", (a) => this.entitlements(a))
      .reply("get_account_credits", () => ({ uiVisible: false }))
      .reply("get_premium_pack_plan", () => ({ priceLabel: " $9.99 ", available: true }))
      .reply("create_premium_pack_checkout", () => ({ url: "https://pay.example/checkout/1" }))
      .reply("save_adoption_basics_batch", (a) => void (this.batch = a.batch))
      .reply("get_adoption_basics_batch", () => this.batch);
  }

  /** The library list as the service gives it: private pets only to a signed-in account. */
  visibleList(): Record<string, unknown>[] {
    return this.account.status === "signedIn" ? this.list : this.list.filter((e) => e.isPrivate !== true);
  }

  clipsOf(petId: string): Set<string> {
    if (!this.clips.has(petId)) this.clips.set(petId, new Set());
    return this.clips.get(petId)!;
  }

  signIn(): this {
    this.account = { status: "signedIn", user: USER };
    return this;
  }
}

const problemsOf = new WeakMap<Page, string[]>();

async function openPanel(back: BackEnd, browser: Browser = t.browser, clock = false): Promise<Page> {
  const page = await browser.context.newPage();
  problemsOf.set(page, watchProblems(page));
  if (clock) await page.clock.install();
  await back.shell.attach(page, "control-panel");
  await serveAssets(page);
  await page.goto(`${t.server.origin}/index.html#/pets`);
  return page;
}

const petsTab = (page: Page) => page.locator(".control-panel-scroll.is-pets");
const frameShown = (page: Page) => page.waitForFunction(() => document.body.dataset.route === "control-panel");
const card = (page: Page, name: string) =>
  page.getByRole("group", { name: "My pets" }).getByRole("button", { name, exact: true });
const currentPage = (page: Page) => page.locator(".control-panel-pets-pagination [aria-current=page]").textContent();
const cardNames = (page: Page) =>
  page
    .locator(".control-panel-scroll.is-pets .control-panel-pet-card")
    .evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));

/** Runs with a browser of its own, whose clock the test controls. */
async function withOwnBrowser(run: (browser: Browser) => Promise<void>): Promise<void> {
  const own = await launchBrowser("en-US");
  try {
    await run(own);
  } finally {
    await own.close();
  }
}

describe("library grid", () => {
  it("13 pets make two pages; the 13th made active elsewhere shows page 2; 12 left clamp to page 1", async () => {
    const back = new BackEnd();
    back.installed = Array.from({ length: 13 }, (_, i) =>
      installedPet(i + 1, i === 0 ? { thumbnail: `${FIXTURES}/sit_idle/frame_000.webp` } : {}),
    );
    back.prefs.activePetId = "p01";
    const page = await openPanel(back);
    await frameShown(page);
    await card(page, "Pet 1").waitFor();
    expect(await cardNames(page)).toHaveLength(12);
    expect(await currentPage(page)).toBe("1");
    expect(await page.getByRole("button", { name: "Next page" }).isEnabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Previous page" }).isDisabled()).toBe(true);
    // the installed picture loads through the asset protocol; a pet without one shows its letter
    await page.waitForFunction(() => {
      const img = document.querySelector<HTMLImageElement>('[data-pet="p01"] img');
      return !!img && img.complete && img.naturalWidth > 0;
    });
    expect(await page.locator('[data-pet="p02"] .is-letter').textContent()).toBe("P");
    expect(await card(page, "Pet 1").getAttribute("aria-pressed")).toBe("true");

    back.prefs.activePetId = "p13";
    await back.shell.emit("prefs-updated", null);
    await card(page, "Pet 13").waitFor();
    expect(await currentPage(page)).toBe("2");
    expect(await card(page, "Pet 13").getAttribute("class")).toContain("is-active");

    back.installed.pop();
    await page.getByRole("button", { name: "Refresh" }).click();
    await until(async () => (await page.locator(".control-panel-pets-pagination [aria-label^=Page]").count()) === 1);
    expect(await currentPage(page)).toBe("1");
    await petsTab(page).locator(".control-panel-refresh-feedback").waitFor();

    await card(page, "Pet 2").click();
    await until(() => back.shell.calls("select_pet").length === 1);
    expect(back.shell.calls("select_pet")[0].args).toEqual({ petId: "p02" });
    await until(() => back.shell.calls("list_local_action_clips").some((c) => c.args.petId === "p02"));
    await until(async () => (await card(page, "Pet 2").getAttribute("aria-pressed")) === "true");
    expect(problemsOf.get(page)).toEqual([]);
    await page.close();
  });
});

interface ControlRow {
  name: string;
  act(page: Page): Promise<void>;
  cmd: string;
  args: Record<string, unknown>;
  /** Where the failure shows when it is not beside the control. */
  failText?: string;
}

const since = new Date(2023, 4, 6).getTime();

const ROWS: ControlRow[] = [
  {
    name: "Show on desktop",
    act: (p) => p.getByRole("switch", { name: "Show on desktop" }).click(),
    cmd: "set_pet_visible",
    args: { visible: false },
  },
  {
    name: "Size",
    act: async (p) => {
      await p.getByRole("slider", { name: "Pet size" }).focus();
      await p.keyboard.press("ArrowRight");
    },
    cmd: "patch_preferences",
    args: { patch: { scale: 0.82 } },
  },
  {
    name: "Click-through",
    act: (p) => p.getByRole("switch", { name: "Click-through" }).click(),
    cmd: "patch_preferences",
    args: { patch: { clickThrough: true } },
  },
  {
    name: "Type along",
    act: (p) => p.getByRole("switch", { name: "Type along" }).click(),
    cmd: "patch_preferences",
    args: { patch: { typingCompanionEnabled: false } },
  },
  {
    name: "Auto sleep",
    act: async (p) => {
      const input = p.getByRole("textbox", { name: "Auto sleep after idle (minutes)" });
      await input.fill("2.5");
      await input.press("Enter");
    },
    cmd: "patch_preferences",
    args: { patch: { sleepAfterSeconds: 150 } },
  },
  {
    name: "Open at startup",
    act: (p) => p.getByRole("switch", { name: "Open at startup" }).click(),
    cmd: "patch_preferences",
    args: { patch: { launchAtLogin: true } },
  },
  {
    name: "Edit profile",
    act: async (p) => {
      await p.getByRole("button", { name: "Edit profile" }).click();
      const dialog = p.getByRole("dialog", { name: "Edit profile" });
      await dialog.getByRole("textbox", { name: "Pet name: Pet 1" }).fill("  Biscuit ");
      await dialog.getByRole("combobox", { name: "Species" }).selectOption("dog");
      await dialog.getByRole("combobox", { name: "Sex" }).selectOption("female");
      await dialog.locator("input[type=date]").fill("2023-05-06");
      await dialog.getByRole("button", { name: "Save" }).click();
    },
    cmd: "update_pet_profile",
    args: { petId: "p01", name: "Biscuit", species: "dog", breed: "tabby", sex: "female", createdAtMs: since },
  },
];

describe("settings card and profile: each control's command, and its failure shown", () => {
  it.each(ROWS.flatMap((row) => [[row.name, row, false] as const, [`${row.name} (failing)`, row, true] as const]))(
    "%s",
    async (_name, row, failing) => {
      const back = new BackEnd();
      back.installed = [installedPet(1, { breed: "tabby", sex: "male", createdAtMs: since })];
      back.prefs.activePetId = "p01";
      back.clips.set("p01", new Set(["sit_idle", "sit", "typing", "custom"]));
      const page = await openPanel(back);
      await frameShown(page);
      await page.getByText("Actions Learned: 2/10").waitFor();
      await page.getByText("Cat · Male").waitFor();
      await page.getByText("Since May 6, 2023").waitFor();
      if (failing) {
        back.shell.reply(row.cmd, () => {
          throw new CommandError(`Could not apply ${row.cmd}`);
        });
      }
      await row.act(page);
      await until(() => back.shell.calls(row.cmd).length > 0);
      expect(back.shell.calls(row.cmd)[0].args).toEqual(row.args);
      if (failing) {
        await page.getByText(`Could not apply ${row.cmd}`).waitFor();
        if (row.cmd === "update_pet_profile") {
          // the dialog stays open with the failure
          expect(await page.getByRole("dialog", { name: "Edit profile" }).count()).toBe(1);
        }
        problemsOf.get(page)!.length = 0;
      } else {
        if (row.cmd === "update_pet_profile") {
          await page.getByRole("dialog").waitFor({ state: "detached" });
          expect(back.shell.calls("refresh_pet_library").length).toBeGreaterThan(1);
        }
        expect(await page.locator(".control-panel-scroll.is-pets .control-panel-error").count()).toBe(0);
        expect(problemsOf.get(page)).toEqual([]);
      }
      await page.close();
    },
  );

  it("a pet with no usable clip says why it is not shown; one without its sitting clip still shows", async () => {
    const back = new BackEnd();
    back.installed = [installedPet(1)];
    back.prefs.activePetId = "p01";
    back.prefs.petVisible = true;
    back.clips.set("p01", new Set(["typing", "hide_seek"]));
    const page = await openPanel(back);
    await frameShown(page);
    const toggle = page.getByRole("switch", { name: "Show on desktop" });
    const reason = () => page.getByText(expectedMessage("en", "settings_pets_visibility_no_usable_clip"));
    await reason().waitFor();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
    expect(await toggle.isDisabled()).toBe(true);
    // A basic clip other than the sitting one comes back: the pet can rest on it, so the switch
    // tells the stored wish again.
    back.clipsOf("p01").add("lick_paw");
    await back.shell.emit("local-clip-progress", { petId: "p01", clipKey: "lick_paw", stage: "ready" });
    await until(async () => (await toggle.getAttribute("aria-checked")) === "true");
    expect(await toggle.isDisabled()).toBe(false);
    expect(await reason().count()).toBe(0);
    await page.close();
  });

  it("a date that is not a whole day, or a blank name, saves nothing; Escape cancels", async () => {
    const back = new BackEnd();
    back.installed = [installedPet(1)];
    back.prefs.activePetId = "p01";
    const page = await openPanel(back);
    await frameShown(page);
    await page.getByRole("button", { name: "Edit profile" }).click();
    const dialog = page.getByRole("dialog", { name: "Edit profile" });
    await dialog.locator("input[type=date]").fill("");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.locator("input[type=date]").fill("2024-02-03");
    await dialog.getByRole("textbox", { name: /Pet name/ }).fill("   ");
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByRole("textbox", { name: /Pet name/ }).fill("Tom");
    await dialog.getByRole("button", { name: "Save" }).click();
    await until(() => back.shell.calls("update_pet_profile").length === 1);
    expect(back.shell.calls("update_pet_profile")[0].args).toMatchObject({
      name: "Tom",
      createdAtMs: new Date(2024, 1, 3).getTime(),
      breed: null,
      sex: null,
    });
    await dialog.waitFor({ state: "detached" });
    await page.getByRole("button", { name: "Edit profile" }).click();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(back.shell.calls("update_pet_profile")).toHaveLength(1);
    await page.close();
  });
});

describe("sign-in states", () => {
  it("signed out hides private pets and a premium pet asks to sign in; signing in shows them, signing out drops them", async () => {
    const back = new BackEnd();
    back.list = [PRIVATE, PREMIUM, FREE];
    const page = await openPanel(back);
    await frameShown(page);
    await card(page, "Maine Coon").waitFor();
    expect(await cardNames(page)).toEqual(["Free", "Maine Coon"]);
    await card(page, "Maine Coon").click();
    await petsTab(page).getByText("Sign in to unlock Premium Pets").waitFor();
    expect(await card(page, "Maine Coon").getAttribute("title")).toBe("Adopt to bring this pet to your desktop");
    await page.getByRole("button", { name: "Sign In", exact: true }).click();
    await until(() => back.shell.calls("start_account_login").length === 1);

    back.account = { status: "signingIn", message: "" };
    await back.shell.emit("account-state-changed", back.account);
    await petsTab(page).getByText("Finish sign-in in your browser, then return here.").waitFor();
    await page.getByRole("button", { name: "Try again" }).click();
    await until(() => back.shell.calls("start_account_login").length === 2);
    await page.getByRole("button", { name: "Cancel" }).click();
    await until(() => back.shell.calls("cancel_account_login").length === 1);

    const refreshes = back.shell.calls("refresh_pet_library").length;
    back.signIn();
    await back.shell.emit("account-state-changed", back.account);
    await card(page, "Secret").waitFor();
    expect(back.shell.calls("refresh_pet_library").length).toBeGreaterThan(refreshes);
    expect(await cardNames(page)).toEqual(["Secret", "Free", "Maine Coon"]);

    back.account = { status: "signedOut" };
    await back.shell.emit("account-state-changed", back.account);
    await card(page, "Secret").waitFor({ state: "detached" });
    expect(problemsOf.get(page)).toEqual([]);
    await page.close();
  });
});

/** A signed-in panel with the premium pet chosen. */
async function premiumPanel(back: BackEnd, browser?: Browser, clock = false): Promise<Page> {
  back.signIn();
  back.list = [PREMIUM, FREE];
  back.prefs.activePetId = "prem";
  const page = await openPanel(back, browser, clock);
  return page;
}

const forcedReads = (back: BackEnd) =>
  back.shell.calls("get_account_entitlements").filter((c) => c.args.forceRefresh === true).length;

describe("premium gate", () => {
  it("entitlements loading, then an error with Refresh purchase status, then the offer; checkout re-reads until premium", async () => {
    await withOwnBrowser(async (browser) => {
      const back = new BackEnd();
      const waiting: ((v: unknown) => void)[] = [];
      back.entitlements = () => new Promise((ok) => waiting.push(ok));
      const page = await premiumPanel(back, browser, true);
      await until(() => back.shell.calls("get_account_entitlements").length >= 1);
      await page.clock.runFor(10_100);
      await frameShown(page);
      await petsTab(page).getByText("Checking Premium access…").waitFor();
      back.entitlements = () => {
        throw new CommandError("offline");
      };
      // the view's own read is pending: answer it with the failure
      await until(() => waiting.length >= 2);
      waiting.splice(0).forEach((ok) => ok(Promise.reject(new Error("offline"))));
      await petsTab(page).getByText("Could not verify Premium access. Check your connection and try again.").waitFor();

      back.entitlements = () => ({ premium: false });
      await page.getByRole("button", { name: "Refresh purchase status" }).click();
      await petsTab(page).getByText("Unlock all 1 premium pets").waitFor();
      await petsTab(page).getByText("$9.99").waitFor();

      await page.getByRole("button", { name: "Unlock Now" }).click();
      await until(() => back.shell.calls("open_url").length === 1);
      expect(back.shell.calls("create_premium_pack_checkout")[0].args).toEqual({
        petId: "prem",
        petName: "Maine Coon",
        premiumPetCount: 1,
      });
      expect(back.shell.calls("open_url")[0].args).toEqual({ url: "https://pay.example/checkout/1" });
      const before = forcedReads(back);
      await page.clock.runFor(5_000);
      await until(() => forcedReads(back) > before);
      back.entitlements = () => ({ premium: true });
      await page.clock.runFor(5_000);
      await petsTab(page).getByText("I'm waiting for a home.").waitFor();
      const atPremium = forcedReads(back);
      await page.clock.runFor(20_000);
      expect(forcedReads(back)).toBe(atPremium);
      await page.close();
    });
  });

  it.each([
    ["stops at 60 s", async () => undefined],
    [
      "stops on sign-out",
      async (back: BackEnd) => {
        back.account = { status: "signedOut" };
        await back.shell.emit("account-state-changed", back.account);
      },
    ],
  ])("the checkout's re-reads %s", async (name, end) => {
    await withOwnBrowser(async (browser) => {
      const back = new BackEnd();
      const page = await premiumPanel(back, browser, true);
      await frameShown(page);
      await page.getByRole("button", { name: "Unlock Now" }).click();
      await until(() => back.shell.calls("open_url").length === 1);
      if (name === "stops at 60 s") {
        await page.clock.runFor(30_000);
        expect(forcedReads(back)).toBeGreaterThanOrEqual(5);
        await page.clock.runFor(30_100);
      } else {
        await page.clock.runFor(5_000);
        await until(() => forcedReads(back) >= 1);
        await end(back);
        await petsTab(page).getByText("Sign in to unlock Premium Pets").waitFor();
      }
      const settled = forcedReads(back);
      await page.clock.runFor(20_000);
      expect(forcedReads(back)).toBe(settled);
      await page.close();
    });
  });

  it.each([
    ["premium_checkout:not_signed_in", "Sign in to unlock Premium Pets"],
    ["premium_checkout:account_changed", "Your account changed during verification. Try again."],
    ["Payment is disabled", "Premium Pack is not available right now."],
    ["checkout service down", "Could not open checkout. Try again."],
  ])("a checkout failing with %j shows %j", async (error, text) => {
    const back = new BackEnd();
    back.shell.reply("create_premium_pack_checkout", () => {
      throw new CommandError(error);
    });
    const page = await premiumPanel(back);
    await frameShown(page);
    await page.getByRole("button", { name: "Unlock Now" }).click();
    await page.locator(".control-panel-premium-offer [role=alert]").getByText(text).waitFor();
    expect(await page.getByRole("button", { name: "Unlock Now" }).isEnabled()).toBe(true);
    expect(back.shell.calls("open_url")).toEqual([]);
    await page.close();
  });

  it.each([
    ["fails to load", () => new CommandError("plan service down"), "Could not load Premium Pack. Please try again."],
    ["is unavailable", () => ({ priceLabel: "", available: false }), "Premium Pack is not available right now."],
  ])("a plan that %s disables Unlock Now", async (_name, reply, text) => {
    const back = new BackEnd();
    back.shell.reply("get_premium_pack_plan", () => {
      const r = reply();
      if (r instanceof CommandError) throw r;
      return r;
    });
    const page = await premiumPanel(back);
    await frameShown(page);
    await petsTab(page).getByText(text).waitFor();
    expect(await petsTab(page).getByRole("button", { name: "Unlock Now" }).isDisabled()).toBe(true);
    await page.close();
  });
});

/** The back end's side of adopting the free pet: it installs it and hands out its batch. */
function adoptingBackEnd(teach: (key: string, back: BackEnd) => unknown): BackEnd {
  const back = new BackEnd();
  back.list = [FREE];
  back.prefs.activePetId = "free1";
  back.shell
    .reply("adopt_pet", (a) => {
      back.installed.push(installedPet(1, { petId: "free1", name: String(a.name ?? "Free") }));
      return {
        petId: "free1",
        basicsBatch: {
          batchId: "batch-1",
          petId: "free1",
          clipKeys: ["sit_idle", "typing", "hide_seek"],
          currentClipKey: null,
          itemResults: { sit_idle: "pending", typing: "pending", hide_seek: "pending" },
          status: "active",
          createdAtMs: 1,
        },
      };
    })
    .reply("teach_action", (a) => teach(String(a.actionKey), back));
  return back;
}

const state = (actionKey: string, phase: string) => ({ petId: "free1", actionKey, phase });

describe("adoption and the basics", () => {
  it("Bring Home moves to Actions and adopts with the trimmed name; typing fails, hide_seek goes on; Try again teaches what is missing", async () => {
    let typingFails = true;
    const back = adoptingBackEnd((key, b) => {
      if (key === "sit_idle") {
        b.clipsOf("free1").add(key);
        return state(key, "ready");
      }
      if (key === "typing" && typingFails) throw new CommandError({ kind: "network" });
      if (key === "typing") {
        b.clipsOf("free1").add(key);
        return state(key, "ready");
      }
      return state(key, "generating");
    });
    const page = await openPanel(back);
    await frameShown(page);
    await page.getByText("Adopt your desktop pet").waitFor();
    const name = page.getByRole("textbox", { name: "Give me a name" });
    expect(await name.inputValue()).toBe("Free");
    await name.fill("  Biscuit  ");
    await page.getByRole("button", { name: "Bring Home" }).click();
    await page.waitForFunction(() => window.location.hash === "#/actions");
    await until(() => back.shell.calls("adopt_pet").length === 1);
    expect(back.shell.calls("adopt_pet")[0].args).toEqual({ petId: "free1", name: "Biscuit" });

    await page.getByText("Biscuit is learning basic moves… 1/3").waitFor();
    await until(() => back.shell.calls("teach_action").length === 3);
    expect(back.shell.calls("teach_action").map((c) => c.args)).toEqual([
      { petId: "free1", actionKey: "sit_idle", mode: null, forceNew: null },
      { petId: "free1", actionKey: "typing", mode: null, forceNew: null },
      { petId: "free1", actionKey: "hide_seek", mode: null, forceNew: null },
    ]);
    await page.locator('[data-key="hide_seek"][data-step="learning"]').waitFor();
    back.clipsOf("free1").add("hide_seek");
    await back.shell.emit("action-state-changed", state("hide_seek", "ready"));
    const stopped = page
      .locator(".control-panel-scroll.is-actions")
      .getByText("Learning stopped: Network error. Check your connection and try again.");
    await stopped.waitFor();

    typingFails = false;
    await page.locator(".control-panel-scroll.is-actions").getByRole("button", { name: "Try again" }).click();
    await until(() => back.shell.calls("teach_action").length === 4);
    expect(back.shell.calls("teach_action")[3].args.actionKey).toBe("typing");
    await stopped.waitFor({ state: "detached" });
    await until(() => (back.batch as { status?: string } | null)?.status === "complete");
    expect(back.shell.calls("teach_action")).toHaveLength(4);
    expect(problemsOf.get(page)).toEqual([]);
    await page.close();
  });

  it("a free pet's basic still unsettled at 10 s writes one warning", async () => {
    await withOwnBrowser(async (browser) => {
      const back = adoptingBackEnd((key) => state(key, "generating"));
      const page = await openPanel(back, browser, true);
      const warnings: string[] = [];
      page.on("console", (m) => m.type() === "warning" && warnings.push(m.text()));
      await frameShown(page);
      await page.getByRole("button", { name: "Bring Home" }).click();
      await until(() => back.shell.calls("teach_action").length === 1);
      await page.clock.runFor(9_000);
      expect(warnings.filter((w) => w.startsWith("[adoption]"))).toEqual([]);
      await page.clock.runFor(1_100);
      await until(() => warnings.some((w) => w === "[adoption] slow basic: sit_idle"));
      back.clipsOf("free1").add("sit_idle");
      await back.shell.emit("action-state-changed", state("sit_idle", "ready"));
      await until(() => back.shell.calls("teach_action").length === 2);
      await page.clock.runFor(12_000);
      expect(warnings.filter((w) => w.startsWith("[adoption]"))).toEqual(["[adoption] slow basic: sit_idle"]);
      await page.close();
    });
  });
});
