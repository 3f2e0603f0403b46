import { describe, expect, it } from "vitest";
import { deferred, settle } from "@/testing/async";
import { QueryClient } from "@tanstack/react-query";
import { createUpdateStore } from "@/stores/updates/store";
import { entitlementsKey, entitlementsView, openCheckoutWindow, treatsView } from "./queries";
import { createAccountStore } from "./store";

const commands = (over: Partial<Parameters<typeof createAccountStore>[0]> = {}) => ({
  getAccountState: async () => ({ status: "signedOut" }),
  startAccountLogin: async () => undefined,
  cancelAccountLogin: async () => undefined,
  signOutAccount: async () => undefined,
  ...over,
});

describe("account store", () => {
  it.each([
    [new Error("browser missing"), "browser missing"],
    ["the back end's text", "the back end's text"],
    ["", "Could not start sign-in."],
  ])("a rejected sign-in start shows a recoverable error (%s)", async (err, message) => {
    const store = createAccountStore(commands({ startAccountLogin: () => Promise.reject(err) }));
    await store.startLogin();
    expect(store.getState()).toMatchObject({ busy: null, state: { status: "error", recoverable: true, message } });
  });

  it("the rejection wins over the signingIn published just before it; Try again starts again", async () => {
    let starts = 0;
    const store = createAccountStore(
      commands({
        getAccountState: async () => ({ status: "signingIn" }),
        startAccountLogin: async () => {
          starts++;
          store.applyState({ status: "signingIn" });
          if (starts === 1) throw new Error("Could not open the browser: no opener");
        },
      }),
    );
    await store.startLogin();
    expect(store.getState()).toMatchObject({
      busy: null,
      state: { status: "error", recoverable: true, message: "Could not open the browser: no opener" },
    });
    await store.startLogin();
    expect(starts).toBe(2);
    expect(store.getState()).toMatchObject({ busy: null, state: { status: "signingIn" } });
  });

  it("a sign-in rejected after the user cancelled keeps the cancel's state", async () => {
    const start = deferred<void>();
    const store = createAccountStore(commands({ startAccountLogin: () => start.promise }));
    const login = store.startLogin();
    await store.cancelLogin();
    store.applyState({ status: "signingIn" });
    start.reject(new Error("late"));
    await login;
    expect(store.getState().state.status).toBe("signingIn");
  });

  it("an older reply never overwrites a newer event", async () => {
    const read = deferred<{ status: string }>();
    const store = createAccountStore(commands({ getAccountState: () => read.promise }));
    const refresh = store.refresh();
    store.applyState({ status: "signedIn", user: { id: "u" } });
    read.resolve({ status: "signedOut" });
    await refresh;
    expect(store.getState().state.status).toBe("signedIn");
  });

  it.each([null, "signedIn", {}])("a reply that is no account snapshot (%j) reads as signed out", async (reply) => {
    const store = createAccountStore(commands({ getAccountState: async () => reply as never }));
    await store.refresh();
    expect(store.getState().state).toEqual({ status: "signedOut" });
  });

  it("a failing sign-out reaches the caller and clears busy", async () => {
    const store = createAccountStore(
      commands({ signOutAccount: () => Promise.reject("Command sign_out_account not found") }),
    );
    await expect(store.signOut()).rejects.toBe("Command sign_out_account not found");
    expect(store.getState().busy).toBeNull();
  });
});

describe("account data views", () => {
  it.each([
    [false, false, undefined, "hidden"],
    [true, true, undefined, "error"],
    [true, false, undefined, "loading"],
    [true, false, { uiVisible: false, balance: 3 }, "hidden"],
    [true, false, { uiVisible: true, error: "x" }, "error"],
    [true, false, { uiVisible: true }, "error"],
    [true, false, { uiVisible: true, balance: 3 }, "ready"],
  ])("treats: signed in %s, failed %s, %j → %s", (signedIn, failed, data, kind) => {
    expect(treatsView(signedIn, failed, data).kind).toBe(kind);
  });

  it.each([
    [false, false, undefined, "hidden"],
    [true, false, undefined, "loading"],
    [true, false, { premium: false, error: "x" }, "error"],
    [true, false, { premium: true }, "ready"],
  ])("entitlements: signed in %s, failed %s, %j → %s", (signedIn, failed, data, kind) => {
    expect(entitlementsView(signedIn, failed, data).kind).toBe(kind);
  });
});

describe("checkout re-read window", () => {
  /** Timers run by hand: `tick()` is one 5 s poll, `expire()` the end of the minute. */
  function setup(premiumAfter = Infinity) {
    const account = createAccountStore(commands());
    account.applyState({ status: "signedIn", user: { id: "u" } });
    let reads = 0;
    let poll: (() => void) | null = null;
    let expiry: (() => void) | null = null;
    let focus: (() => void) | null = null;
    const deps = {
      client: new QueryClient(),
      account,
      api: {
        getAccountCredits: async () => ({}),
        getAccountEntitlements: async () => ({ premium: ++reads >= premiumAfter }),
        getPremiumPackPlan: async () => ({}),
      },
    };
    openCheckoutWindow(
      {
        setInterval: (fn, ms) => (expect(ms).toBe(5_000), (poll = fn), 1),
        clearInterval: () => void (poll = null),
        setTimeout: (fn, ms) => (expect(ms).toBe(60_000), (expiry = fn), 2),
        clearTimeout: () => void (expiry = null),
        onFocus: (h) => ((focus = h), () => void (focus = null)),
      },
      deps,
    );
    return {
      account,
      deps,
      reads: () => reads,
      open: () => poll !== null,
      tick: async () => (poll?.(), await settle()),
      focus: async () => (focus?.(), await settle()),
      expire: () => expiry?.(),
    };
  }

  it("re-reads on every poll and focus until the minute is over", async () => {
    const s = setup();
    await s.tick();
    await s.focus();
    await s.tick();
    expect(s.reads()).toBe(3);
    s.expire();
    expect(s.open()).toBe(false);
    await s.focus();
    expect(s.reads()).toBe(3);
  });

  it("ends at the first premium reply, or at once when the account signs out", async () => {
    const s = setup(2);
    await s.tick();
    await s.tick();
    expect(s.open()).toBe(false);
    expect(s.deps.client.getQueryData(entitlementsKey("u"))).toEqual({ premium: true });
    const t = setup();
    await t.tick();
    t.account.applyState({ status: "signedOut" });
    expect(t.open()).toBe(false);
    expect(t.reads()).toBe(1);
  });
});

describe("update store", () => {
  it("a failed run reads the state instead; when both fail the caller gets null and the known state stays; a newer event wins", async () => {
    const state = (status: string) => ({ status }) as never;
    const store = createUpdateStore({
      runAppUpdate: () => Promise.reject("no"),
      checkAppUpdate: () => Promise.reject("no"),
      getAppUpdateState: async () => state("idle"),
      onAppUpdateState: () => () => undefined,
    });
    expect(await store.runUpdate()).toEqual({ status: "idle" });
    const failing = createUpdateStore({
      runAppUpdate: () => Promise.reject("no"),
      checkAppUpdate: () => Promise.reject("no"),
      getAppUpdateState: () => Promise.reject("no"),
      onAppUpdateState: () => () => undefined,
    });
    failing.apply(state("available"));
    expect(await failing.checkUpdate()).toBeNull();
    expect(failing.getState().state).toEqual({ status: "available" });
    const slow = deferred<never>();
    const racing = createUpdateStore({
      runAppUpdate: () => slow.promise,
      checkAppUpdate: () => slow.promise,
      getAppUpdateState: () => slow.promise,
      onAppUpdateState: () => () => undefined,
    });
    const run = racing.checkUpdate();
    racing.apply(state("downloading"));
    slow.resolve(state("upToDate"));
    await run;
    await settle();
    expect(racing.getState().state).toEqual({ status: "downloading" });
  });
});
