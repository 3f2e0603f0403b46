// Adoption and the teaching of a new pet's basic actions. `AdoptionLearningStore` holds one
// learning record per pet and the pet whose basics are being taught; `adopt` brings a pet home,
// the basics run teaches its batch one key after the other (one run at a time for the page; a
// run asked for meanwhile starts when the current one ends), `retryLearning` runs what is left
// again, and the reconciler counts clips that arrive later.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import type { WarningReport } from "@/lib/crash";
import { errorText } from "@/lib/errorText";
import { normalizeClipKey } from "@/lib/clipKeys";
import type { ActionsApi } from "@/stores/library/actionsApi";
import type { PetLibraryApi } from "@/stores/library/api";
import type { ActionState, ActionStateStoreApi, LibraryStoreApi } from "@/stores/library/store";
import {
  LEARN_FALLBACK,
  adoptErrorText,
  newLearningRecord,
  openKeys,
  recordFromBatch,
  stepOfPhase,
  type BasicsBatch,
  type LearningRecord,
  type LearningStep,
} from "@/features/control-panel/utils/adoption";
import type { Time } from "@/features/control-panel/utils/startup";
import type { PetsTabStoreApi } from "./pets";

export interface LearningState {
  learning: Readonly<Record<string, LearningRecord>>;
  runningPetId: string | null;
}

export type StallReport = WarningReport;

export interface AdoptionDeps {
  api: Pick<PetLibraryApi, "adoptPet" | "saveAdoptionBasicsBatch" | "getAdoptionBasicsBatch"> &
    Pick<ActionsApi, "teachAction">;
  library: Pick<LibraryStoreApi, "refreshInstalledPets" | "refreshClips" | "installedClipKeysFor">;
  actionStates: Pick<ActionStateStoreApi, "applyActionState" | "waitForSettledActionState" | "subscribeActionStates">;
  pets: PetsTabStoreApi;
  /** Whether the pet is in the merged library list (after the installed pets were read again). */
  listed(petId: string): boolean;
  /** Whether the pet is listed and unlocked already. */
  installed(petId: string): boolean;
  /** Whether the pet is a free public pet (only those report stalls). */
  freePublic(petId: string): boolean;
  /** The user's display name for the pet in the page's preferences. */
  displayName(petId: string): string;
  time: Time;
  reportWarning(report: StallReport): void;
  debug(line: string, data?: unknown): void;
}

export const COMPLETE_LINGER_MS = 1_600;
export const STALL_THRESHOLD_MS = 10_000;

/** A failed save of the batch ends the run as an unexpected failure. */
class SaveFailed extends Error {}

export type AdoptionApi = ReturnType<typeof createAdoption>;

export function createAdoption(deps: AdoptionDeps) {
  const store = createStore<LearningState>(() => ({ learning: {}, runningPetId: null }));
  const queued: { petId: string; batch: BasicsBatch }[] = [];
  const reported = new Set<string>();

  function publish(petId: string, patch: Partial<LearningRecord>): void {
    const { learning } = store.getState();
    store.setState({ learning: { ...learning, [petId]: { ...(learning[petId] ?? newLearningRecord()), ...patch } } });
  }

  function remove(petId: string): void {
    const learning = { ...store.getState().learning };
    delete learning[petId];
    store.setState({ learning });
  }

  async function localKeys(petId: string): Promise<Set<string>> {
    await deps.library.refreshClips(petId);
    return new Set(deps.library.installedClipKeysFor(petId).map(normalizeClipKey));
  }

  async function save(batch: BasicsBatch): Promise<void> {
    try {
      await deps.api.saveAdoptionBasicsBatch(batch);
    } catch (err) {
      throw new SaveFailed(errorText(err, LEARN_FALLBACK));
    }
  }

  function startBatch(petId: string, batch: BasicsBatch): void {
    if (!Array.isArray(batch?.clipKeys) || batch.clipKeys.length === 0) return;
    const running = store.getState().runningPetId;
    if (running !== null) {
      if (running !== petId && !queued.some((q) => q.petId === petId)) queued.push({ petId, batch });
      return;
    }
    publish(petId, { ...recordFromBatch(batch), phase: "running", autoMode: true });
    void run(petId, batch);
  }

  /** Steps 2 to 7 of a run: teach every open key, then settle the batch and the record. */
  async function run(petId: string, source: BasicsBatch): Promise<void> {
    store.setState({ runningPetId: petId });
    const batch: BasicsBatch = { ...source, itemResults: { ...source.itemResults } };
    const steps = new Map<string, LearningStep>();
    const publishSteps = (patch: Partial<LearningRecord> = {}) =>
      publish(petId, {
        ...patch,
        steps: batch.clipKeys.map((clipKey) => ({ clipKey, step: steps.get(clipKey) ?? "waiting" })),
        done: [...steps.values()].filter((s) => s === "done").length,
      });
    let current: string | null = null;
    let lastPhase = "";
    const stopStates = deps.actionStates.subscribeActionStates((s: ActionState) => {
      if (s.petId !== petId || !steps.has(s.actionKey) || steps.get(s.actionKey) === "done") return;
      if (s.actionKey === current) lastPhase = s.phase;
      const step = stepOfPhase(s.phase);
      if (step === null || step === steps.get(s.actionKey)) return;
      steps.set(s.actionKey, step);
      publishSteps();
    });
    try {
      let local = await localKeys(petId);
      for (const k of batch.clipKeys) {
        steps.set(k, batch.itemResults[k] === "done" || local.has(normalizeClipKey(k)) ? "done" : "waiting");
      }
      publishSteps();
      let error: string | null = null;
      const keys = openKeys(batch).filter((k) => steps.get(k) !== "done");
      for (const key of keys) {
        batch.currentClipKey = key;
        batch.status = "active";
        await save(batch);
        current = key;
        lastPhase = "";
        steps.set(key, "learning");
        publishSteps({ currentClipKey: key });
        let stall: number | undefined;
        try {
          const startedAtMs = deps.time.wall();
          const state = (await deps.api.teachAction({ petId, actionKey: key })) as ActionState | null;
          if (state && typeof state === "object" && typeof state.phase === "string") {
            lastPhase = state.phase;
            deps.actionStates.applyActionState(state);
          }
          if (deps.freePublic(petId)) {
            stall = deps.time.setTimeout(
              () => reportStall(petId, batch, key, lastPhase, startedAtMs),
              STALL_THRESHOLD_MS,
            );
          }
          const settled = await deps.actionStates.waitForSettledActionState(petId, key);
          deps.time.clearTimeout(stall);
          if (settled.phase === "failed") {
            throw new Error(typeof settled.error === "string" && settled.error ? settled.error : LEARN_FALLBACK);
          }
          local = await localKeys(petId);
          const learned = local.has(normalizeClipKey(key));
          steps.set(key, learned ? "done" : "waiting");
          batch.itemResults[key] = learned ? "done" : "failed";
          await save(batch);
          publishSteps();
        } catch (err) {
          deps.time.clearTimeout(stall);
          if (err instanceof SaveFailed) throw err;
          local = await localKeys(petId).catch(() => local);
          error = errorText(err, LEARN_FALLBACK);
          steps.set(key, "waiting");
          batch.itemResults[key] = "failed";
          batch.status = "failed";
          await save(batch);
          publishSteps({ error });
        }
      }
      current = null;
      local = await localKeys(petId);
      const remaining = openKeys(batch).filter((k) => !local.has(normalizeClipKey(k)));
      batch.currentClipKey = null;
      batch.status = remaining.length === 0 && error === null ? "complete" : "failed";
      await save(batch);
      if (batch.status === "complete") {
        publish(petId, { finished: true, phase: "complete", error: null, autoMode: false, currentClipKey: null });
        deps.debug("adoption-learned", { petId });
        deps.time.setTimeout(() => {
          if (store.getState().learning[petId]?.phase === "complete") remove(petId);
        }, COMPLETE_LINGER_MS);
      } else {
        publish(petId, {
          phase: error !== null ? "failed" : "waiting-generation",
          error,
          autoMode: false,
          currentClipKey: null,
          done: batch.clipKeys.filter((k) => batch.itemResults[k] === "done").length,
        });
      }
    } catch (err) {
      console.error("[adoption] learning failed", err);
      await deps.api
        .saveAdoptionBasicsBatch({ ...batch, status: "failed", currentClipKey: null })
        .catch(() => undefined);
      publish(petId, {
        phase: "failed",
        error: errorText(err, LEARN_FALLBACK),
        autoMode: false,
        currentClipKey: null,
      });
    } finally {
      stopStates();
      store.setState({ runningPetId: null });
      const next = queued.shift();
      if (next) startBatch(next.petId, next.batch);
    }
  }

  function reportStall(petId: string, batch: BasicsBatch, key: string, lastPhase: string, startedAtMs: number): void {
    if (reported.has(petId)) return;
    reported.add(petId);
    deps.reportWarning({
      message: `Adoption basic still in progress after stall threshold (${key})`,
      tags: { feature: "adoption", adoption_slow: "true", clip_key: key },
      context: {
        clipKey: key,
        petId,
        batchId: batch.batchId,
        basicsIndex: batch.clipKeys.indexOf(key),
        basicsTotal: batch.clipKeys.length,
        lastPhase,
        startedAtMs,
        thresholdMs: STALL_THRESHOLD_MS,
      },
      fallbackLine: `[adoption] slow basic: ${key}`,
      contextName: "adoption",
    });
  }

  async function adopt(petId: string, name?: string | null): Promise<void> {
    if (deps.installed(petId) || deps.pets.getState().adoptingIds.has(petId)) return;
    deps.pets.setAdoptError(petId, null);
    deps.pets.setAdopting(petId, true);
    try {
      const chosen = (name ?? "").trim() || deps.displayName(petId).trim() || null;
      const reply = await deps.api.adoptPet(petId, chosen);
      deps.debug("adoption-adopt", { petId: reply?.petId });
      await deps.library.refreshInstalledPets();
      const found = deps.listed(petId);
      if (found) await deps.library.refreshClips(petId);
      if (found && reply?.basicsBatch) startBatch(petId, reply.basicsBatch as BasicsBatch);
      deps.pets.setAdopting(petId, false);
    } catch (err) {
      console.error("[adoption] adopt failed", err);
      deps.pets.setAdopting(petId, false);
      deps.pets.setAdoptError(petId, adoptErrorText(err));
    }
  }

  async function retryLearning(petId: string): Promise<void> {
    if (store.getState().runningPetId !== null) return;
    const stored = (await deps.api.getAdoptionBasicsBatch(petId).catch(() => null)) as BasicsBatch | null;
    if (!stored || !Array.isArray(stored.clipKeys) || store.getState().runningPetId !== null) return;
    const itemResults = { ...stored.itemResults };
    for (const k of openKeys(stored)) itemResults[k] = "pending";
    const batch: BasicsBatch = { ...stored, itemResults, status: "active", currentClipKey: null };
    try {
      await save(batch);
    } catch (err) {
      publish(petId, { phase: "failed", error: errorText(err, LEARN_FALLBACK) });
      return;
    }
    publish(petId, { ...recordFromBatch(batch), phase: "running", error: null, autoMode: true });
    await run(petId, batch);
  }

  /**
   * A pet's local clips changed: a settled record (not running, not complete) counts its queue
   * keys that are local clips now.
   */
  function reconcile(petId: string, clipKeys: readonly string[]): void {
    const record = store.getState().learning[petId];
    if (!record || record.phase === "running" || record.phase === "complete" || record.queueClipKeys.length === 0) {
      return;
    }
    const local = new Set(clipKeys.map(normalizeClipKey));
    const learned = record.queueClipKeys.filter((k) => local.has(normalizeClipKey(k)));
    if (learned.length === record.done) return;
    publish(petId, {
      done: learned.length,
      steps: record.steps.map((s) => (learned.includes(s.clipKey) ? { ...s, step: "done" } : s)),
    });
  }

  return Object.assign(store as StoreApi<LearningState>, { adopt, startBatch, retryLearning, reconcile });
}

export function useLearning<T>(store: StoreApi<LearningState>, selector: (s: LearningState) => T): T {
  return useStore(store, selector);
}
