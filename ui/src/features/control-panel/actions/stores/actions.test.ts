import { describe, expect, it } from "vitest";
import { deferred } from "@/testing/async";
import { recordingBridge } from "@/testing/fakeBridge";
import { createActionsApi } from "@/stores/library/actionsApi";
import { createActionStateStore, type ActionState } from "@/stores/library/store";
import { createActionsTabStore } from "./actions";

function setup(teach: (args: Record<string, unknown>) => unknown = (a) => ({ ...a, phase: "starting" })) {
  const rec = recordingBridge({ teach_action: teach, list_action_states: () => [] });
  const api = createActionsApi(rec.bridge);
  const states = createActionStateStore(api, { refreshClips: async () => undefined });
  const events: string[] = [];
  const store = createActionsTabStore({ api, states, dispatch: (e) => events.push(e) });
  store.focus("p");
  return { rec, states, store, events };
}

const st = (actionKey: string, phase: string): ActionState => ({ petId: "p", actionKey, phase });

describe("teaching an action", () => {
  it("sends the key with mode and forceNew as null, applies the reply and asks for the treats again", async () => {
    const { rec, states, store, events } = setup();
    const pending = store.teach("p", "moon_walk");
    expect(store.getState().inFlight).toBe("moon_walk");
    await pending;
    expect(rec.invoked).toEqual([["teach_action", { petId: "p", actionKey: "moon_walk", mode: null, forceNew: null }]]);
    expect(states.getState().byKey["p:moon_walk"].phase).toBe("starting");
    expect(events).toEqual(["tovalin:refresh-account-credits"]);
    expect(store.getState()).toMatchObject({ inFlight: null, teachError: null, paymentHint: null });
  });

  it("a mock run does not re-read the treats; no pet or a busy phase sends nothing", async () => {
    const { rec, states, store, events } = setup();
    await store.teach("p", "scratch", { mode: "mock", forceNew: false });
    expect(events).toEqual([]);
    expect(rec.invoked[0][1]).toMatchObject({ mode: "mock", forceNew: false });
    states.applyActionState(st("lick_paw", "queued"));
    await store.teach("p", "lick_paw");
    await store.teach(null, "tease");
    expect(rec.invoked).toHaveLength(1);
  });

  it.each<[string, unknown, { paymentHint: unknown; teachError: string | null }]>([
    [
      "payment required with amounts",
      { kind: "paymentRequired", required_credits: 5, balance: 3 },
      { paymentHint: { requiredCredits: 5, balance: 3 }, teachError: null },
    ],
    [
      "an http 402",
      { kind: "http", status: 402 },
      { paymentHint: { requiredCredits: 0, balance: 0 }, teachError: null },
    ],
    [
      "a network error",
      { kind: "network" },
      { paymentHint: null, teachError: "Network error. Check your connection and try again." },
    ],
    ["a bare text", "the pet ran off", { paymentHint: null, teachError: "the pet ran off" }],
    ["nothing said", {}, { paymentHint: null, teachError: "Could not start learning." }],
  ])("a rejection with %s", async (_, err, expected) => {
    const { store, events } = setup(() => {
      throw err;
    });
    await store.teach("p", "moon_walk");
    expect(store.getState()).toMatchObject({ inFlight: null, ...expected });
    expect(events).toEqual([]);
  });

  it("a new teach clears the last error and hint; a change of focus pet resets them and drops a late answer", async () => {
    const gate = deferred<unknown>();
    let answer: () => unknown = () => {
      throw { kind: "network" };
    };
    const { store } = setup(() => answer());
    await store.teach("p", "moon_walk");
    expect(store.getState().teachError).not.toBeNull();
    answer = () => gate.promise;
    const late = store.teach("p", "moon_walk");
    expect(store.getState()).toMatchObject({ teachError: null, inFlight: "moon_walk" });
    store.focus("q");
    expect(store.getState()).toMatchObject({ petId: "q", inFlight: null, paymentHint: null, teachError: null });
    gate.reject({ kind: "paymentRequired", required_credits: 9, balance: 1 });
    await late;
    expect(store.getState()).toMatchObject({ petId: "q", inFlight: null, paymentHint: null, teachError: null });
  });

  it("the hint follows a short balance and goes once the balance covers it", () => {
    const { store } = setup();
    store.setPaymentHint({ requiredCredits: 5, balance: 3 });
    store.reconcile(null);
    expect(store.getState().paymentHint).toEqual({ requiredCredits: 5, balance: 3 });
    store.reconcile(4);
    expect(store.getState().paymentHint).toEqual({ requiredCredits: 5, balance: 4 });
    store.reconcile(5);
    expect(store.getState().paymentHint).toBeNull();
  });
});
