// The administrator's parts of the actions tab in Chromium. Under the browser mock with fixtures:
// the menu, a busy pipeline and open lanes render cleanly. Under the fake native bridge with the
// browser's clock: nobody else reads the board or the queue; the board's reads while a row is on
// the service's way; the menu's teach, delete and export flows with their notices; the pipeline
// steps and the queue lanes.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { CommandError } from "./harness";
import { until } from "./petHarness";
import { browserSession } from "./session";
import { deferred } from "../src/testing/async";
import { finish, openMock, openShell, pauseClock, row, setVisibility, tab, TabShell } from "./actionsShell";
import {
  actionState,
  ADMIN,
  BASICS,
  boardRow,
  clipsOf,
  PET_ID,
  privateEntry,
  queueItem,
  queueOf,
  signedInAs,
  USER,
  type TabState,
} from "./actionsFixtures";

const t = browserSession("en-US");

const ALL_BUT_SCRATCH = BASICS.filter((k) => k !== "scratch");

/** A busy pipeline for scratch: the raw is generating in the queue. */
const generating = () =>
  actionState("scratch", "generating", {
    percent: 20,
    error: "Took a wrong turn",
    pipeline: [
      { id: "playable", status: "completed", detail: "missing_playable" },
      { id: "video", status: "running", detail: "queued" },
      { id: "download", status: "pending", detail: null },
      { id: "process", status: "pending", detail: null },
      { id: "install", status: "pending", detail: null },
    ],
  });

const adminState = (over: Partial<TabState> = {}): TabState => ({
  entry: privateEntry(),
  installed: true,
  clips: clipsOf(ALL_BUT_SCRATCH),
  states: [],
  signedIn: true,
  account: signedInAs(ADMIN),
  board: [boardRow("lick_paw", "ready", { canDelete: true }), boardRow("sit_idle", "ready")],
  queue: queueOf(),
  ...over,
});

const menuButton = (page: Page) => tab(page).getByRole("button", { name: "Action options" });
const item = (page: Page, name: string) => tab(page).getByRole("menuitem", { name, exact: true });
const notice = (page: Page) => page.locator("[data-admin-notice]");
const steps = (page: Page) =>
  tab(page)
    .locator(".control-panel-actions-steps > li")
    .evaluateAll((els) =>
      els.map((e) => [...e.querySelectorAll(":scope > span")].map((s) => s.textContent).join(" · ")),
    );
const lane = (page: Page, id: string) => tab(page).locator(`[data-lane="${id}"] > button`);

/** The board's first answer has reached the menu (the query cache tells its views on a timer). */
const boardRead = (page: Page) => tab(page).locator('[data-board-read="true"]').waitFor();

async function openMenu(page: Page): Promise<void> {
  if ((await menuButton(page).getAttribute("aria-expanded")) !== "true") await menuButton(page).click();
}

describe("browser mock with fixtures, an administrator", () => {
  it("the menu, a busy pipeline and open lanes render without a page or console error", async () => {
    const { page, problems } = await openMock(
      t,
      adminState({
        states: [generating()],
        queue: queueOf({
          generation: {
            active: [queueItem("scratch", "generating")],
            waiting: [queueItem("tease", "user_queued", "pet-2")],
            concurrencyLimit: 8,
          },
          processing: { active: [], waiting: [], concurrencyLimit: 1 },
          pipelineWorkerBusy: true,
        }),
      }),
    );
    try {
      await row(page, "scratch").click();
      await lane(page, "generation").click();
      await lane(page, "processing").click();
      const tease = await row(page, "tease").getAttribute("title");
      await tab(page).getByText(`pet-2 · ${tease} · Waiting for generation`).waitFor();
      await tab(page).getByText("Local processing worker is running.").waitFor();
      await row(page, "lick_paw").click();
      await openMenu(page);
      await item(page, "Delete Action").waitFor();
      expect(problems).toEqual([]);
    } finally {
      await page.close();
    }
  });
});

describe("fake bridge with the browser's clock, administrators", () => {
  it.each<[string, Record<string, unknown>]>([
    ["a user", signedInAs({ ...USER, role: "user" })],
    ["an admin waiting for verification", { status: "offlinePendingVerification", user: ADMIN }],
  ])("%s: no menu, no pipeline, no board or queue read in 60 s", async (_, account) => {
    // neither the board nor the queue is answered: a call would also be an unanswered command
    const back = new TabShell(adminState({ account, board: undefined, queue: undefined, states: [generating()] }));
    const { page, problems } = await openShell(t, back);
    await row(page, "scratch").click();
    await tab(page).locator('[data-state="progress"]').waitFor();
    await pauseClock(page);
    for (let s = 0; s < 60; s += 10) await page.clock.runFor(10_000);
    expect(await menuButton(page).count()).toBe(0);
    expect(await tab(page).locator(".control-panel-actions-pipeline").count()).toBe(0);
    expect(back.shell.calls("pet_action_board")).toEqual([]);
    expect(back.shell.calls("get_teach_queue_snapshot")).toEqual([]);
    await finish(back, page, problems);
  });

  it("the board is read at 0, 4 and 8 s while a row runs, not after it is ready; then the pet is read again once", async () => {
    let status = "running";
    const first = deferred<void>();
    const back = new TabShell(adminState());
    back.answer("pet_action_board", async () => {
      if (back.shell.calls("pet_action_board").length === 1) await first.promise;
      return [boardRow("lick_paw", status)];
    });
    const { page, problems } = await openShell(t, back);
    await until(() => back.shell.calls("pet_action_board").length === 1);
    await pauseClock(page);
    first.resolve();
    const reads = () => back.shell.calls("pet_action_board").length;
    const since = (cmd: string, from: number) => back.shell.invocations.slice(from).filter((i) => i.cmd === cmd);
    // the first answer lands on the paused clock: the next reads come 4 s after each answer
    await page.clock.runFor(3_900);
    expect(reads()).toBe(1);
    await page.clock.runFor(100);
    await until(() => reads() === 2);
    status = "ready";
    await page.clock.runFor(3_900);
    expect(reads()).toBe(2);
    const before = back.shell.invocations.length;
    await page.clock.runFor(100);
    await until(() => reads() === 3);
    await until(() => since("list_local_action_clips", before).length === 1);
    await page.clock.runFor(20_000);
    expect(reads()).toBe(3);
    for (const cmd of ["refresh_pet_library", "list_action_states", "list_local_action_clips"]) {
      expect([cmd, since(cmd, before).length]).toEqual([cmd, 1]);
    }
    await finish(back, page, problems);
  });

  it("a hidden page reads no board; shown again it reads once; opening the menu reads it again", async () => {
    const back = new TabShell(adminState({ board: [boardRow("lick_paw", "queued")] }));
    const { page, problems } = await openShell(t, back);
    await until(() => back.shell.calls("pet_action_board").length === 1);
    await pauseClock(page);
    await setVisibility(page, "hidden");
    await page.clock.runFor(20_000);
    expect(back.shell.calls("pet_action_board")).toHaveLength(1);
    await setVisibility(page, "visible");
    await until(() => back.shell.calls("pet_action_board").length === 2);
    await page.clock.runFor(1_000);
    expect(back.shell.calls("pet_action_board")).toHaveLength(2);
    // opening the menu reads it again
    await openMenu(page);
    await until(() => back.shell.calls("pet_action_board").length === 3);
    await finish(back, page, problems);
  });

  it("Regenerate and Mock Gen teach with their modes; the item reads Regenerating… while the request runs", async () => {
    const held = deferred<unknown>();
    const back = new TabShell(adminState());
    back.answer("teach_action", (a) => (a.mode === "real" ? held.promise : actionState(String(a.actionKey), "idle")));
    const { page, problems } = await openShell(t, back);
    await row(page, "sit_idle").click();
    await openMenu(page);
    await item(page, "Regenerate").click();
    await item(page, "Regenerating…").waitFor();
    expect(await item(page, "Regenerating…").isDisabled()).toBe(true);
    expect(await item(page, "Mock Gen").isDisabled()).toBe(true);
    held.resolve(actionState("sit_idle", "idle"));
    await item(page, "Mock Gen").click();
    await until(() => back.shell.calls("teach_action").length === 2);
    expect(back.shell.calls("teach_action").map((c) => c.args)).toEqual([
      { petId: PET_ID, actionKey: "sit_idle", mode: "real", forceNew: true },
      { petId: PET_ID, actionKey: "sit_idle", mode: "mock", forceNew: false },
    ]);
    await finish(back, page, problems);
  });

  it("Delete: on the service with canDelete, locally without; the notice for 6 s, a second click meanwhile sends nothing; a failure for 12 s", async () => {
    const held = deferred<unknown>();
    let failNext = false;
    const back = new TabShell(adminState());
    back.answer("pet_action_op", () => held.promise);
    back.answer("delete_local_pet_action", () => {
      if (failNext) throw new CommandError("The clip folder is busy");
      return null;
    });
    const { page, problems } = await openShell(t, back);
    await row(page, "lick_paw").click();
    await boardRead(page);
    await pauseClock(page);
    await openMenu(page);
    await item(page, "Delete Action").click();
    await item(page, "Deleting…").waitFor();
    await item(page, "Deleting…").click({ force: true });
    expect(back.shell.calls("pet_action_op").map((c) => c.args)).toEqual([
      { petId: PET_ID, clipKey: "lick_paw", op: "delete" },
    ]);
    held.resolve({ ok: true });
    await notice(page).getByText("Action deleted").waitFor();
    expect(await notice(page).getAttribute("data-admin-notice")).toBe("notice");
    await page.clock.runFor(5_900);
    expect(await notice(page).count()).toBe(1);
    await page.clock.runFor(100);
    await until(async () => (await notice(page).count()) === 0);

    // sit_idle is a local clip the service cannot delete
    await row(page, "sit_idle").click();
    await openMenu(page);
    await item(page, "Delete Action").click();
    await notice(page).getByText("Action deleted").waitFor();
    expect(back.shell.calls("delete_local_pet_action").map((c) => c.args)).toEqual([
      { petId: PET_ID, clipKey: "sit_idle" },
    ]);
    expect(back.shell.calls("pet_action_op")).toHaveLength(1);

    failNext = true;
    await item(page, "Delete Action").click();
    await notice(page).getByText("Failed: The clip folder is busy").waitFor();
    expect(await notice(page).getAttribute("data-admin-notice")).toBe("error");
    await page.clock.runFor(11_900);
    expect(await notice(page).count()).toBe(1);
    await page.clock.runFor(100);
    await until(async () => (await notice(page).count()) === 0);
    await finish(back, page, problems);
  });

  it("Export Raw downloads the row's link, else exports the local raw, a cancel says nothing; Export ZIP names its file", async () => {
    let saved: unknown = "/home/ann/Videos/lick_paw_raw.mp4";
    const back = new TabShell(
      adminState({
        board: [
          boardRow("lick_paw", "ready", { rawUrl: "https://media.example/lick.mp4", rawFileName: "lick_paw.mp4" }),
        ],
        sources: [{ clipKey: "sit_idle", rawPath: "/data/pets/pet-1/.sources/sit_idle/raw.mp4" }],
      }),
    );
    back.answer("download_pet_action_video", () => saved);
    back.answer("export_local_action_raw", () => saved);
    back.answer("export_local_action_zip", () => "/home/ann/sit_idle-webp.zip");
    const { page, problems } = await openShell(t, back);
    await row(page, "lick_paw").click();
    await openMenu(page);
    await item(page, "Export Raw").click();
    await notice(page).getByText("Saved: lick_paw_raw.mp4").waitFor();
    expect(back.shell.calls("download_pet_action_video").map((c) => c.args)).toEqual([
      { url: "https://media.example/lick.mp4", fileName: "lick_paw.mp4" },
    ]);

    await row(page, "sit_idle").click();
    await openMenu(page);
    saved = "/home/ann/sit_raw.mp4";
    await item(page, "Export Raw").click();
    await notice(page).getByText("Saved: sit_raw.mp4").waitFor();
    expect(back.shell.calls("export_local_action_raw").map((c) => c.args)).toEqual([
      { petId: PET_ID, clipKey: "sit_idle" },
    ]);

    await item(page, "Export ZIP").click();
    await notice(page).getByText("Saved: sit_idle-webp.zip").waitFor();
    expect(back.shell.calls("export_local_action_zip").map((c) => c.args)).toEqual([
      { petId: PET_ID, clipKey: "sit_idle" },
    ]);

    saved = null;
    await page.clock.runFor(6_000);
    await until(async () => (await notice(page).count()) === 0);
    await item(page, "Export Raw").click();
    await until(() => back.shell.calls("export_local_action_raw").length === 2);
    await page.clock.runFor(100);
    expect(await notice(page).count()).toBe(0);
    await finish(back, page, problems);
  });

  it("pipeline: the steps, their texts and the alert; the placeholder while a teach is in flight", async () => {
    const held = deferred<unknown>();
    const back = new TabShell(adminState({ states: [generating()] }));
    back.answer("teach_action", () => held.promise);
    const { page, problems } = await openShell(t, back);
    await row(page, "scratch").click();
    await tab(page).locator(".control-panel-actions-pipeline").waitFor();
    expect(await steps(page)).toEqual([
      "Check playable clip · Completed · No playable clip yet",
      "Prepare raw · Queued · Waiting for generation",
      "Download raw · Pending",
      "Process raw · Pending",
      "Install playable clip · Pending",
    ]);
    expect(await tab(page).locator("[data-pipeline-error]").textContent()).toBe("Took a wrong turn");

    await row(page, "sit_idle").click();
    expect(await tab(page).locator(".control-panel-actions-pipeline").count()).toBe(0);
    await openMenu(page);
    await item(page, "Mock Gen").click();
    await tab(page).locator(".control-panel-actions-pipeline").waitFor();
    expect(await steps(page)).toEqual([
      "Check playable clip · In progress · Checking existing action",
      "Prepare raw · Pending",
      "Download raw · Pending",
      "Process raw · Pending",
      "Install playable clip · Pending",
    ]);
    held.resolve(actionState("sit_idle", "ready"));
    await until(async () => (await tab(page).locator(".control-panel-actions-pipeline").count()) === 0);
    await finish(back, page, problems);
  });

  it("lanes: from the snapshot, read again after each state event; no tasks, the worker, a failed read with Retry; closed by a new selection", async () => {
    let snapshot: unknown = queueOf();
    const back = new TabShell(adminState({ states: [generating()] }));
    back.answer("get_teach_queue_snapshot", () => {
      if (snapshot instanceof Error) throw new CommandError(snapshot.message);
      return snapshot;
    });
    const { page, problems } = await openShell(t, back);
    await row(page, "scratch").click();
    await until(
      async () => (await lane(page, "generation").textContent()) === "Generation · 0 occupied / 8 max · 0 waiting",
    );
    await lane(page, "generation").click();
    await tab(page).locator('[data-lane-list="generation"]').getByText("No tasks.").waitFor();

    const reads = back.shell.calls("get_teach_queue_snapshot").length;
    snapshot = queueOf({
      generation: {
        active: [queueItem("scratch", "generating")],
        waiting: [queueItem("tease", "user_queued"), queueItem("moon_walk", "warping")],
        concurrencyLimit: 8,
      },
      processing: { active: [queueItem("typing", "processing")], waiting: [], concurrencyLimit: 1 },
      pipelineWorkerBusy: true,
    });
    await back.shell.emit("action-state-changed", generating());
    await until(() => back.shell.calls("get_teach_queue_snapshot").length === reads + 1);
    await until(
      async () => (await lane(page, "generation").textContent()) === "Generation · 1 occupied / 8 max · 2 waiting",
    );
    const list = tab(page).locator('[data-lane-list="generation"] li');
    const label = (key: string) => row(page, key).getAttribute("title");
    expect(await list.allTextContents()).toEqual([
      `Mochi · ${await label("scratch")} · In progress`,
      `Mochi · ${await label("tease")} · Waiting for generation`,
      "Mochi · moon walk · warping",
    ]);
    expect(await list.first().getAttribute("aria-current")).toBe("true");
    await lane(page, "processing").click();
    await tab(page).getByText("Local processing worker is running.").waitFor();
    expect(await lane(page, "processing").textContent()).toBe("Processing · 1 occupied / 1 max · 0 waiting");

    snapshot = new Error("queue:forbidden");
    await back.shell.emit("action-state-changed", generating());
    await tab(page).getByText("Could not refresh the task queue. Please try again.").waitFor();
    snapshot = queueOf();
    await tab(page).getByRole("button", { name: "Retry" }).click();
    await until(async () => (await tab(page).locator("[data-queue-error]").count()) === 0);

    // another action with a pipeline: the lane opened for scratch is closed
    back.state = { ...back.state, states: [generating(), { ...generating(), actionKey: "tease" }] };
    await back.shell.emit("action-state-changed", { ...generating(), actionKey: "tease" });
    await row(page, "tease").click();
    await tab(page).locator(".control-panel-actions-pipeline").waitFor();
    expect(await tab(page).locator("[data-lane-list]").count()).toBe(0);
    await finish(back, page, problems);
  });
});
