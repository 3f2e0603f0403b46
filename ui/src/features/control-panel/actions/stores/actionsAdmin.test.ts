import { describe, expect, it } from "vitest";
import { QueryClient } from "@tanstack/react-query";
import { deferred, settle } from "@/testing/async";
import { recordingBridge } from "@/testing/fakeBridge";
import { createActionsApi } from "@/stores/library/actionsApi";
import { boardRows } from "@/features/control-panel/actions/utils/actionsAdmin";
import { boardQuery, createActionsAdminStore, createTeachQueueStore } from "./actionsAdmin";

/** A time seam whose timers the test fires by hand. */
function manualTime() {
  const timers = new Map<number, { fn: () => void; ms: number }>();
  let next = 1;
  return {
    time: {
      setTimeout: (fn: () => void, ms: number) => {
        timers.set(next, { fn, ms });
        return next++;
      },
      clearTimeout: (id: number | undefined) => void timers.delete(id ?? 0),
    },
    pending: () => [...timers.values()].map((t) => t.ms),
    fire: () => {
      const all = [...timers.values()];
      timers.clear();
      all.forEach((t) => t.fn());
    },
  };
}

function setup(replies: Record<string, (a: Record<string, unknown>) => unknown>, board: () => unknown = () => []) {
  const rec = recordingBridge(replies);
  const clock = manualTime();
  const rereads: string[] = [];
  const refetches: string[] = [];
  const store = createActionsAdminStore({
    api: createActionsApi(rec.bridge),
    freshBoard: async () => boardRows(await board()),
    refetchBoard: (p) => refetches.push(p),
    reread: async (p) => void rereads.push(p),
    time: clock.time,
  });
  return { rec, clock, store, rereads, refetches };
}

describe("deleting an action", () => {
  it.each<[string, boolean, string]>([
    ["on the service when the row can delete", true, "pet_action_op"],
    ["locally otherwise", false, "delete_local_pet_action"],
  ])("%s; one at a time, then the notice for 6 s and the pet read again", async (_, canDelete, cmd) => {
    const gate = deferred<unknown>();
    const { rec, clock, store, rereads, refetches } = setup({
      pet_action_op: () => gate.promise,
      delete_local_pet_action: () => gate.promise,
    });
    const first = store.deleteAction("p", "lick_paw", { canDelete });
    await store.deleteAction("p", "sit_idle", { canDelete });
    expect(store.getState().deleting).toBe("lick_paw");
    gate.resolve(null);
    await first;
    expect(rec.invoked).toEqual([
      canDelete ? [cmd, { petId: "p", clipKey: "lick_paw", op: "delete" }] : [cmd, { petId: "p", clipKey: "lick_paw" }],
    ]);
    expect(store.getState()).toMatchObject({ deleting: null, notice: { text: "Action deleted", error: false } });
    expect(rereads).toEqual(["p"]);
    expect(refetches).toEqual(["p"]);
    expect(clock.pending()).toEqual([6_000]);
    clock.fire();
    expect(store.getState().notice).toBeNull();
  });

  it("a failure is an error notice for 12 s; nothing is read again but the board", async () => {
    const { store, clock, rereads, refetches } = setup({
      pet_action_op: () => {
        throw { kind: "http", status: 500 };
      },
    });
    await store.deleteAction("p", "sit_idle", { canDelete: true });
    expect(store.getState().notice).toEqual({ text: "Failed: http (HTTP 500)", error: true });
    expect(clock.pending()).toEqual([12_000]);
    expect(rereads).toEqual([]);
    expect(refetches).toEqual(["p"]);
  });
});

describe("exports", () => {
  const link = { clipKey: "lick_paw", status: "ready", rawUrl: "https://m/raw", rawFileName: "lick_paw.mp4" };

  it.each<[string, () => unknown, boolean, unknown, [string, Record<string, unknown>], string | null]>([
    [
      "a raw link downloads it",
      () => [link],
      false,
      "/home/a/lick.mp4",
      ["download_pet_action_video", { url: "https://m/raw", fileName: "lick_paw.mp4" }],
      "Saved: lick.mp4",
    ],
    [
      "no link exports the local raw",
      () => [{ clipKey: "lick_paw", status: "ready" }],
      true,
      "/",
      ["export_local_action_raw", { petId: "p", clipKey: "lick_paw" }],
      "Saved: lick_paw-raw",
    ],
    [
      "a failed board read with a local raw exports it",
      () => Promise.reject({ kind: "network" }),
      true,
      "/d/raw.mp4",
      ["export_local_action_raw", { petId: "p", clipKey: "lick_paw" }],
      "Saved: raw.mp4",
    ],
    [
      "a cancelled dialog says nothing",
      () => [link],
      false,
      null,
      ["download_pet_action_video", { url: "https://m/raw", fileName: "lick_paw.mp4" }],
      null,
    ],
  ])("raw: %s", async (_, board, localRaw, path, call, notice) => {
    const { rec, store } = setup({ download_pet_action_video: () => path, export_local_action_raw: () => path }, board);
    await store.exportRaw("p", "lick_paw", { localRaw });
    expect(rec.invoked).toEqual([call]);
    expect(store.getState().notice?.text ?? null).toBe(notice);
  });

  it("a failed board read without a local raw gives the read's failure and exports nothing", async () => {
    const { rec, store } = setup({}, () => Promise.reject({ kind: "http", status: 502 }));
    await store.exportRaw("p", "lick_paw", { localRaw: false });
    expect(rec.invoked).toEqual([]);
    expect(store.getState().notice).toEqual({ text: "Failed: http (HTTP 502)", error: true });
  });

  it("one export per kind and key at a time; ZIP names its fallback", async () => {
    const gate = deferred<unknown>();
    const { rec, store } = setup({ export_local_action_zip: () => gate.promise, export_local_action_raw: () => null });
    const zip = store.exportZip("p", "sit_idle");
    await store.exportZip("p", "sit_idle");
    await store.exportRaw("p", "sit_idle", { localRaw: true });
    expect(store.getState().exporting).toEqual({ "zip:sit_idle": true });
    gate.resolve("");
    await zip;
    expect(rec.invoked.map((c) => c[0])).toEqual(["export_local_action_zip", "export_local_action_raw"]);
    expect(store.getState()).toMatchObject({ exporting: {}, notice: { text: "Saved: sit_idle-webp.zip" } });
  });
});

describe("the board query", () => {
  it("a row leaving the busy statuses between two answers has the pet read again once", async () => {
    const client = new QueryClient();
    let status = "running";
    const rec = recordingBridge({ pet_action_board: () => [{ clipKey: "k", status }] });
    const settled: string[] = [];
    const query = boardQuery(client, createActionsApi(rec.bridge), (p) => settled.push(p))("p");
    await client.fetchQuery(query);
    await client.fetchQuery(query);
    expect(settled).toEqual([]);
    status = "ready";
    await client.fetchQuery(query);
    await client.fetchQuery(query);
    expect(settled).toEqual(["p"]);
    expect(rec.invoked).toEqual(Array(4).fill(["pet_action_board", { petId: "p" }]));
  });
});

describe("the teach queue", () => {
  it("at most one read in flight and one waiting; a reply after the account moved is dropped", async () => {
    const gates = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    let n = 0;
    const rec = recordingBridge({ get_teach_queue_snapshot: () => gates[n++].promise });
    let account = 1;
    const store = createTeachQueueStore({ api: createActionsApi(rec.bridge), requestCount: () => account });
    const reads = [store.read(), store.read(), store.read(), store.read()];
    await settle(1);
    expect(rec.invoked).toHaveLength(1);
    const snap = (limit: number) => ({
      generation: { active: [], waiting: [], concurrencyLimit: limit },
      processing: { active: [], waiting: [], concurrencyLimit: 1 },
      pipelineWorkerBusy: false,
    });
    gates[0].resolve(snap(8));
    await settle(1);
    expect(store.getState().snapshot?.generation.concurrencyLimit).toBe(8);
    expect(rec.invoked).toHaveLength(2);
    account = 2;
    gates[1].resolve(snap(3));
    await Promise.all(reads);
    expect(rec.invoked).toHaveLength(2);
    expect(store.getState().snapshot?.generation.concurrencyLimit).toBe(8);

    const failed = store.read();
    gates[2].reject("queue:forbidden");
    await failed;
    expect(store.getState()).toMatchObject({ failed: true });
  });
});
