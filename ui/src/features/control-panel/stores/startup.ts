// The control panel's start-up and data refresh: the task board of the start-up hydration with
// its 10-second deadline, the start-up snapshot, and the refresh that re-reads the pet lists,
// the installed pets, the account data, the update state and the active pet's clips, states,
// sources and catalog actions. Everything is built by a factory over its dependencies, so tests
// drive it with fakes and fake time.
import type { QueryClient } from "@tanstack/react-query";
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { browserClock, browserScheduler } from "@/lib/time";
import { DATA_REFRESH_AT_KEY, writeStored, type StorageLike } from "@/lib/storage";
import { bootTrace, tovalinDebug } from "@/lib/trace";
import { accountApi, type AccountApi } from "@/stores/account/api";
import {
  creditsKey,
  entitlementsKey,
  fetchCredits,
  fetchEntitlements,
  fetchPremiumPlan,
  listenAccountDataEvents,
  premiumPlanKey,
  queryClient,
} from "@/stores/account/queries";
import {
  accountStore,
  accountUserId,
  signedInUserId,
  startAccountListener,
  type AccountStoreApi,
} from "@/stores/account/store";
import { actionsApi, type ActionsApi } from "@/stores/library/actionsApi";
import { petLibraryApi, type PetLibraryApi } from "@/stores/library/api";
import {
  actionStateStore,
  actionStateKey,
  catalogActionsStore,
  clipListOf,
  libraryStore,
  type ActionState,
  type ActionStateStoreApi,
  type CatalogActionsStoreApi,
  type LibraryStoreApi,
} from "@/stores/library/store";
import { defaultPreferences } from "@/stores/preferences/defaults";
import { preferencesApi, type PreferencesApi } from "@/stores/preferences/api";
import { preferencesStore, type PreferencesStoreApi } from "@/stores/preferences/store";
import { startupApi, type StartupApi } from "@/stores/startup/api";
import { updatesApi, type UpdatesApi } from "@/stores/updates/api";
import { startUpdateListener, updateStore, type UpdateStoreApi } from "@/stores/updates/store";
import type { PetLibrarySnapshot, Preferences } from "@/types";
import {
  REFRESH_DEADLINE_TEXT,
  STARTUP_TASK_IDS,
  asText,
  createTaskRunner,
  raceDeadline,
  defaultPet,
  mergePetList,
  mergedLibraryList,
  readUntilStable,
  type InstalledSummary,
  type LibraryEntry,
  type StartupTaskId,
  type TaskRecord,
  type TaskRunner,
  type TaskStatus,
  type Time,
} from "@/features/control-panel/utils/startup";

export interface StartupBoardState {
  managed: boolean;
  status: "loading" | "ready" | "degraded";
  tasks: Record<string, TaskRecord>;
  accountId: string | null;
  preferencesRestored: boolean;
  packageReady: boolean;
  petId: string | null;
  /** The error of the start-up's preferences read, while the defaults stand in for them. */
  preferencesError: string | null;
}

const initialBoard = (): StartupBoardState => ({
  managed: false,
  status: "loading",
  tasks: {},
  accountId: null,
  preferencesRestored: false,
  packageReady: false,
  petId: null,
  preferencesError: null,
});

export interface SnapshotState {
  snapshot: PetLibrarySnapshot | null;
  bootReady: boolean;
}

export const emptySnapshot = (): PetLibrarySnapshot => ({
  ready: false,
  pets: [],
  sessionStatus: "signedOut",
  petListOk: false,
  petListError: null,
  creditsPrefetched: false,
  networkTasks: [],
});

export type SnapshotStoreApi = StoreApi<SnapshotState> & {
  applySnapshot(s: PetLibrarySnapshot): void;
  replacePets(pets: LibraryEntry[]): void;
  dropPrivatePets(): void;
  pets(): LibraryEntry[];
};

export function createSnapshotStore(): SnapshotStoreApi {
  const store = createStore<SnapshotState>(() => ({ snapshot: null, bootReady: false }));
  const pets = () => (store.getState().snapshot?.pets ?? []) as LibraryEntry[];
  return Object.assign(store, {
    pets,
    applySnapshot: (s: PetLibrarySnapshot) => {
      if (!s || typeof s !== "object") return;
      if (store.getState().bootReady && !s.ready) return;
      store.setState({ snapshot: s, bootReady: s.ready === true });
      bootTrace("startup-store apply", { ready: s.ready, pets: Array.isArray(s.pets) ? s.pets.length : 0 });
    },
    replacePets: (list: LibraryEntry[]) => {
      const snapshot = store.getState().snapshot ?? emptySnapshot();
      store.setState({ snapshot: { ...snapshot, pets: list, petListOk: list.length > 0 } });
    },
    dropPrivatePets: () => {
      const snapshot = store.getState().snapshot;
      if (!snapshot) return;
      const kept = pets().filter((p) => p.isPrivate !== true);
      if (kept.length !== snapshot.pets.length) store.setState({ snapshot: { ...snapshot, pets: kept } });
    },
  });
}

export type RefreshReason = "startup" | "manual" | "account" | "focus";

export interface RefreshOptions {
  reason: RefreshReason;
  deadline?: number;
  isCurrent?: () => boolean;
  resolvePetId: () => string;
  reportTask?: (id: StartupTaskId, record: TaskRecord) => void;
  petListSeq?: number;
  nextPetListSeq?: () => number;
}

export interface RefreshResult {
  status: "ready" | "degraded";
  petListChanged: boolean;
  hadFailures: boolean;
  petId: string;
  tasks: Partial<Record<StartupTaskId, TaskRecord>>;
}

export interface ControlPanelDataDeps {
  time: Time;
  storage?: StorageLike | null;
  board: StoreApi<StartupBoardState>;
  snapshot: SnapshotStoreApi;
  prefs: PreferencesStoreApi;
  account: AccountStoreApi;
  updates: UpdateStoreApi;
  library: LibraryStoreApi;
  actionStates: ActionStateStoreApi;
  catalogActions: CatalogActionsStoreApi;
  queries: QueryClient;
  api: Pick<StartupApi, "subscribeStartupReady"> &
    Pick<PreferencesApi, "getPreferences"> &
    Pick<AccountApi, "getAccountState" | "getAccountCredits" | "getAccountEntitlements" | "getPremiumPackPlan"> &
    Pick<PetLibraryApi, "refreshPetList" | "loadDefaultPackage" | "readPetRuntimeConfig" | "listLocalActionClips"> &
    Pick<ActionsApi, "listActionStates"> &
    Pick<UpdatesApi, "checkAppUpdateBackground">;
  /** Starts the listeners the start-up owns; returns their stop function. */
  startListeners: () => () => void;
}

export const HYDRATION_MS = 10_000;
export const BOOT_FALLBACK_MS = 12_000;
export const UPDATE_CHECK_WAIT_MS = 8_000;
export const FALLBACK_TEXT = "Native readiness unavailable; using local fallback";

const BOARD_REFRESH_TASKS = new Set<StartupTaskId>([
  "catalog",
  "installed-pets",
  "credits",
  "entitlements",
  "pricing",
  "update",
  "inventory",
  "action-states",
  "sources",
  "catalog-actions",
]);

class Skipped {}

export function createControlPanelData(deps: ControlPanelDataDeps) {
  const { time, board, snapshot, prefs, account, library, actionStates, catalogActions, queries, api } = deps;
  let petListCounter = 0;
  const inFlight = new Map<string, Promise<RefreshResult>>();

  const activePet = () => prefs.getState().prefs.activePetId.trim();

  function sleep(ms: number): Promise<"timeout"> {
    return new Promise((ok) => time.setTimeout(() => ok("timeout"), Math.max(0, ms)));
  }

  function resetForAccountSwitch(): void {
    snapshot.dropPrivatePets();
    inFlight.clear();
    petListCounter++;
  }

  function dataRefresh(opts: RefreshOptions): Promise<RefreshResult> {
    const key = `${accountUserId(account.getState().state) ?? "anon"}:${opts.reason}`;
    const running = inFlight.get(key);
    if (running) return running;
    const run = runRefresh(opts).finally(() => {
      if (inFlight.get(key) === run) inFlight.delete(key);
    });
    inFlight.set(key, run);
    return run;
  }

  async function runRefresh(opts: RefreshOptions): Promise<RefreshResult> {
    const isCurrent = opts.isCurrent ?? (() => true);
    const tasks: Partial<Record<StartupTaskId, TaskRecord>> = {};
    const report = (id: StartupTaskId, r: TaskRecord) => {
      tasks[id] = r;
      opts.reportTask?.(id, r);
    };

    /**
     * Runs one task; resolves with its value, or a Skipped/undefined when it did not succeed. With
     * `onDeadline`, a cut-off counts as ready once that handler ran.
     */
    async function task<T>(
      id: StartupTaskId,
      work: () => Promise<T>,
      current: () => boolean = isCurrent,
      onDeadline?: () => void,
    ): Promise<T | undefined> {
      if (!current()) return undefined;
      const start = time.wall();
      if (opts.deadline !== undefined && start >= opts.deadline) {
        if (onDeadline) {
          onDeadline();
          report(id, { status: "ready", durationMs: 0 });
        } else report(id, { status: "timedOut", error: REFRESH_DEADLINE_TEXT, durationMs: 0 });
        return undefined;
      }
      const ended = await raceDeadline(work, opts.deadline, time);
      let outcome: { status: TaskStatus; value?: T; error?: string };
      if (ended.kind === "timeout") {
        if (onDeadline && current()) onDeadline();
        outcome = onDeadline ? { status: "ready" } : { status: "timedOut", error: REFRESH_DEADLINE_TEXT };
      } else if (ended.kind === "value") outcome = { status: "ready", value: ended.value };
      else
        outcome =
          ended.error instanceof Skipped ? { status: "skipped" } : { status: "failed", error: asText(ended.error) };
      if (!current()) return undefined;
      const r: TaskRecord = { status: outcome.status, durationMs: time.wall() - start };
      if (outcome.error !== undefined) r.error = outcome.error;
      report(id, r);
      return outcome.value;
    }

    let petListChanged = false;
    const userId = signedInUserId(account.getState().state);
    const sameAccount = () => isCurrent() && signedInUserId(account.getState().state) === userId;

    async function accountData<T extends { error?: string }>(
      queryKey: readonly unknown[],
      fetch: () => Promise<T>,
      placeholder: (error: string) => T,
    ): Promise<void> {
      try {
        const reply = await fetch();
        queries.setQueryData(queryKey, reply);
        if (reply && typeof reply.error === "string" && reply.error !== "") throw new Error(reply.error);
      } catch (err) {
        if (queries.getQueryData(queryKey) === undefined) queries.setQueryData(queryKey, placeholder(asText(err)));
        throw err;
      }
    }

    await Promise.all([
      task("catalog", async () => {
        const seq = opts.petListSeq ?? ++petListCounter;
        let fetched: LibraryEntry[];
        try {
          fetched = (await api.refreshPetList()) as LibraryEntry[];
        } catch {
          tovalinDebug("pet-list-sync-unavailable");
          throw new Error("pet list unavailable");
        }
        const latest = opts.nextPetListSeq ? opts.nextPetListSeq() : petListCounter;
        if (latest !== seq) throw new Error("stale pet list refresh");
        const merged = mergePetList(snapshot.pets(), Array.isArray(fetched) ? fetched : []);
        if (isCurrent()) {
          if (merged.changed) snapshot.replacePets(merged.list);
          petListChanged = merged.changed;
        }
      }),
      task("installed-pets", () =>
        library.refreshInstalledPets().catch((err: unknown) => {
          library.setState({ installedReady: true });
          throw err;
        }),
      ),
      ...(userId === null
        ? [
            task("credits", () => Promise.reject(new Skipped())),
            task("entitlements", () => Promise.reject(new Skipped())),
          ]
        : [
            task(
              "credits",
              () =>
                accountData(
                  creditsKey(userId),
                  () => fetchCredits(api),
                  (error) => ({ uiVisible: true, error }),
                ),
              sameAccount,
            ),
            task(
              "entitlements",
              () =>
                accountData(
                  entitlementsKey(userId),
                  () => fetchEntitlements(api),
                  (error) => ({ premium: false, error }),
                ),
              sameAccount,
            ),
          ]),
      task("pricing", () =>
        accountData(
          premiumPlanKey(),
          () => fetchPremiumPlan(api),
          (error) => ({ available: false, priceLabel: "", error }),
        ),
      ),
      // The quiet check publishes its outcome through "app-update-state"; a rejected check (no
      // signing key in this build, the feed unreachable) is that outcome, not a failed refresh.
      task("update", async () => {
        await Promise.race([api.checkAppUpdateBackground().catch(() => undefined), sleep(UPDATE_CHECK_WAIT_MS)]);
      }),
    ]);

    const petId = opts.resolvePetId().trim();
    const sameUser = accountUserId(account.getState().state);
    if (petId === "") {
      for (const id of ["inventory", "action-states", "sources", "catalog-actions"] as const)
        report(id, { status: "skipped" });
    } else {
      const samePet = () => isCurrent() && activePet() === petId;
      const began = actionStates.getState().byKey;
      await Promise.all([
        task(
          "inventory",
          async () => {
            // The clips are local and the next refresh reads them again: a failed read keeps the
            // list known, a cut-off one gives an empty list when none is known.
            const reply = await api.listLocalActionClips(petId).catch(() => null);
            if (reply === null || !samePet()) return;
            const s = library.getState();
            const clips = clipListOf(reply);
            library.setState({
              clipsByPet: { ...s.clipsByPet, [petId]: clips },
              clipsReadyByPet: { ...s.clipsReadyByPet, [petId]: true },
            });
          },
          samePet,
          () => {
            const s = library.getState();
            if (petId in s.clipsByPet) return;
            library.setState({
              clipsByPet: { ...s.clipsByPet, [petId]: [] },
              clipsReadyByPet: { ...s.clipsReadyByPet, [petId]: true },
            });
          },
        ),
        task(
          "action-states",
          async () => {
            const states = (await api.listActionStates(petId)) as ActionState[];
            if (!samePet()) return;
            for (const s of states) {
              const key = actionStateKey(s.petId, s.actionKey);
              if (actionStates.getState().byKey[key] === began[key]) actionStates.applyActionState(s);
            }
          },
          samePet,
        ),
        task("sources", () => library.refreshSources(petId, { keepOnFailure: true }), samePet),
      ]);

      const listEntry = snapshot.pets().find((p) => p.id === petId);
      if (sameUser === null || listEntry?.isPrivate !== true) {
        report("catalog-actions", { status: "skipped" });
      } else {
        const current = () =>
          isCurrent() && accountUserId(account.getState().state) === sameUser && activePet() === petId;
        await task(
          "catalog-actions",
          async () => {
            catalogActions.showCachedCatalogActions(sameUser, petId);
            const r = await catalogActions.loadCatalogActions(sameUser, petId, current);
            if (r.ok) return;
            if (r.error === "cancelled") throw new Skipped();
            if (!r.optional) throw new Error(r.error);
          },
          current,
        );
      }
    }

    const hadFailures = Object.values(tasks).some((r) => r.status === "failed" || r.status === "timedOut");
    if (!isCurrent()) return { status: "degraded", petListChanged: false, hadFailures: true, petId: "", tasks };
    if (!hadFailures) writeStored(DATA_REFRESH_AT_KEY, String(time.wall()), deps.storage);
    return { status: hadFailures ? "degraded" : "ready", petListChanged, hadFailures, petId, tasks };
  }

  // ---- start-up ----

  let refs = 0;
  let stopStartup: (() => void) | null = null;

  function begin(): () => void {
    let live = true;
    const began = time.wall();
    let hydrationStarted = false;
    let fallbackFired = false;
    let runner: TaskRunner | null = null;
    const tasks: Record<string, TaskRecord> = {};
    for (const id of STARTUP_TASK_IDS) tasks[id] = { status: "pending" };
    board.setState({ ...initialBoard(), managed: true, tasks }, true);

    const record = (id: StartupTaskId, r: TaskRecord) => {
      if (!live) return;
      board.setState({ tasks: { ...board.getState().tasks, [id]: r } });
      bootTrace("interface-startup-task", { id, ...r });
    };

    const stopListeners = deps.startListeners();
    let unsubscribeReady: (() => void) | null = null;
    const fallbackTimer = time.setTimeout(() => {
      if (hydrationStarted || !live) return;
      fallbackFired = true;
      snapshot.setState({ bootReady: true });
    }, BOOT_FALLBACK_MS);

    const maybeStart = () => {
      if (!live || hydrationStarted || !snapshot.getState().bootReady) return;
      hydrationStarted = true;
      time.clearTimeout(fallbackTimer);
      const network = (snapshot.getState().snapshot?.networkTasks ?? []) as { ok?: boolean }[];
      const failed = fallbackFired || network.some((t) => t.ok === false);
      const native: TaskRecord = { status: failed ? "failed" : "ready", durationMs: time.wall() - began };
      if (fallbackFired) native.error = FALLBACK_TEXT;
      record("native", native);
      record("catalog", { status: "pending" });
      runner = createTaskRunner(time.wall() + HYDRATION_MS, time, record);
      const r = runner;
      hydrate(r, () => live, record)
        .then(() => complete())
        .catch((err: unknown) => {
          console.error("Startup hydration failed", err);
          if (live) board.setState({ status: "degraded" });
        });
    };

    const complete = () => {
      if (!live) return;
      const all = board.getState().tasks;
      const degraded = STARTUP_TASK_IDS.some((id) => all[id]?.status === "failed" || all[id]?.status === "timedOut");
      board.setState({ status: degraded ? "degraded" : "ready" });
      bootTrace("interface-startup-complete", { degraded, tasks: all });
    };

    const unsubscribeSnapshot = snapshot.subscribe(maybeStart);
    api
      .subscribeStartupReady((s) => live && snapshot.applySnapshot(s))
      .then((unsubscribe) => {
        if (live) unsubscribeReady = unsubscribe;
        else unsubscribe();
        maybeStart();
      })
      .catch(() => {
        if (!live || hydrationStarted) return;
        time.clearTimeout(fallbackTimer);
        fallbackFired = true;
        snapshot.setState({ bootReady: true });
      });

    return () => {
      live = false;
      stopListeners();
      unsubscribeReady?.();
      unsubscribeSnapshot();
      time.clearTimeout(fallbackTimer);
      runner?.dispose();
    };
  }

  async function hydrate(
    runner: TaskRunner,
    live: () => boolean,
    record: (id: StartupTaskId, r: TaskRecord) => void,
  ): Promise<void> {
    const D = runner.deadline;
    const now = () => time.wall();
    const prefsAtStart = prefs.getState().prefs;
    const accountAtStart = account.getState().state;

    await Promise.all([
      runner.run(
        "preferences",
        () => readUntilStable(prefs.changeCount, () => api.getPreferences(), live, now, D),
        (reply: Preferences) => {
          if (prefs.getState().prefs === prefsAtStart) prefs.applyRead(reply);
          prefs.settle();
          board.setState({ preferencesRestored: true, preferencesError: null });
        },
        (error) => {
          if (prefs.getState().prefs === prefsAtStart) {
            prefs.getState().setPrefs({ ...defaultPreferences });
            board.setState({ preferencesError: error });
          }
          prefs.settle();
        },
      ),
      runner.run(
        "account",
        () => readUntilStable(account.requestCount, () => api.getAccountState(), live, now, D),
        (reply) => {
          if (account.getState().state === accountAtStart) account.applyState(reply);
        },
        () => account.setState({ ready: true }),
      ),
    ]);
    if (!live()) return;

    let accountId = signedInUserId(account.getState().state);
    board.setState({ accountId });
    if (accountId === null) snapshot.dropPrivatePets();

    const chooseDefault = async (withTask: boolean) => {
      if (activePet() !== "") {
        if (withTask) runner.skip("selection");
        return;
      }
      const installed = (library.getState().installed?.pets ?? []) as unknown as InstalledSummary[];
      const pet = defaultPet(mergedLibraryList(installed, snapshot.pets()));
      if (!pet) {
        if (withTask) runner.skip("selection");
        return;
      }
      if (withTask && board.getState().preferencesRestored) {
        await runner.run("selection", () => prefs.getState().selectActivePet(pet.id));
      } else {
        if (withTask) runner.skip("selection");
        prefs.getState().setPrefs({ ...prefs.getState().prefs, activePetId: pet.id });
      }
    };
    await chooseDefault(true);

    const refreshFor = (petId: string) =>
      dataRefresh({
        reason: "startup",
        deadline: D,
        isCurrent: live,
        resolvePetId: () => petId,
        reportTask: (id, r) => BOARD_REFRESH_TASKS.has(id) && record(id, r),
      });

    let petId = activePet();
    board.setState({ petId });
    await refreshFor(petId);
    if (!live()) return;
    if (activePet() === "") await chooseDefault(false);
    petId = activePet();

    const loadPackage = async (pet: string) => {
      if (pet === "") return runner.skip("package");
      await runner.run(
        "package",
        async () => {
          const pkg = await api.loadDefaultPackage().catch(() => null);
          if (!pkg || pkg.petId !== pet) return false;
          await api.readPetRuntimeConfig(pet);
          return true;
        },
        (ok: boolean) => {
          if (activePet() === pet) board.setState({ packageReady: ok });
        },
      );
      board.setState({ petId: pet });
    };
    await loadPackage(petId);

    // the account changed while the start-up ran: hydrate for the new one
    while (live() && now() < D) {
      const current = signedInUserId(account.getState().state);
      if (current === accountId) break;
      snapshot.dropPrivatePets();
      accountId = current;
      board.setState({ accountId });
      await refreshFor(activePet());
    }
    // the active pet changed meanwhile: hydrate for it
    while (live() && now() < D) {
      const pet = activePet();
      if (pet === board.getState().petId) break;
      board.setState({ petId: pet, packageReady: false });
      await refreshFor(pet);
      await loadPackage(pet);
    }
  }

  function startControlPanelData(): () => void {
    refs++;
    if (refs === 1) stopStartup = begin();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      refs--;
      if (refs === 0) {
        stopStartup?.();
        stopStartup = null;
      }
    };
  }

  return { startControlPanelData, dataRefresh, resetForAccountSwitch };
}

export const startupBoard = createStore<StartupBoardState>(() => initialBoard());
export const snapshotStore = createSnapshotStore();

export function useStartupBoard<T>(selector: (s: StartupBoardState) => T): T {
  return useStore(startupBoard, selector);
}
export function useSnapshot<T>(selector: (s: SnapshotState) => T): T {
  return useStore(snapshotStore, selector);
}

export const controlPanelData = createControlPanelData({
  time: {
    wall: () => browserClock.wall(),
    setTimeout: browserScheduler.setTimeout,
    clearTimeout: browserScheduler.clearTimeout,
  },
  board: startupBoard,
  snapshot: snapshotStore,
  prefs: preferencesStore,
  account: accountStore,
  updates: updateStore,
  library: libraryStore,
  actionStates: actionStateStore,
  catalogActions: catalogActionsStore,
  queries: queryClient,
  api: { ...startupApi, ...preferencesApi, ...accountApi, ...petLibraryApi, ...actionsApi, ...updatesApi },
  startListeners: () => {
    const stops = [
      startAccountListener(accountStore, { initialLoad: false }),
      startUpdateListener(updateStore, { initialLoad: false }),
      libraryStore.startListener({ initialLoad: false }),
      actionStateStore.startListener(),
      listenAccountDataEvents(),
    ];
    return () => stops.forEach((stop) => stop());
  },
});

export const { startControlPanelData, dataRefresh, resetForAccountSwitch } = controlPanelData;
