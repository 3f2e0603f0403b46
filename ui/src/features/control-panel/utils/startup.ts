// The pure parts of the panel's start-up and data refresh: the task runner with its deadline,
// reading until a store holds still, the merged library list and its default pet, the merge of
// a fetched pet list, and when a window focus calls for a refresh.
import { BUILT_IN_FREE_PET_IDS } from "@/config";
import type { PetClock, PetScheduler } from "@/lib/time";

export const STARTUP_TASK_IDS = [
  "native",
  "catalog",
  "preferences",
  "installed-pets",
  "account",
  "update",
  "pricing",
  "selection",
  "credits",
  "entitlements",
  "inventory",
  "action-states",
  "sources",
  "catalog-actions",
  "package",
] as const;
export type StartupTaskId = (typeof STARTUP_TASK_IDS)[number];

export type TaskStatus = "pending" | "running" | "ready" | "failed" | "timedOut" | "skipped";

export interface TaskRecord {
  status: TaskStatus;
  error?: string;
  durationMs?: number;
}

export const STARTUP_DEADLINE_TEXT = "Startup hydration deadline exceeded";
export const REFRESH_DEADLINE_TEXT = "refresh deadline exceeded";

export type Time = Pick<PetClock, "wall"> & Pick<PetScheduler, "setTimeout" | "clearTimeout">;

export const asText = (err: unknown): string =>
  err instanceof Error ? err.message : typeof err === "string" ? err : (JSON.stringify(err) ?? String(err));

/** How a piece of work ended against its deadline. */
export type DeadlineOutcome<T> = { kind: "value"; value: T } | { kind: "error"; error: unknown } | { kind: "timeout" };

/**
 * Races `work` against a wall-clock `deadline` (none: no limit): the first of the work resolving,
 * rejecting or the time running out settles it; later results are ignored (the work runs on).
 */
export function raceDeadline<T>(
  work: () => Promise<T>,
  deadline: number | undefined,
  time: Time,
): Promise<DeadlineOutcome<T>> {
  return new Promise((resolve) => {
    let settled = false;
    let timer: ReturnType<Time["setTimeout"]> | undefined;
    const finish = (outcome: DeadlineOutcome<T>) => {
      if (settled) return;
      settled = true;
      if (timer !== undefined) time.clearTimeout(timer);
      resolve(outcome);
    };
    if (deadline !== undefined)
      timer = time.setTimeout(() => finish({ kind: "timeout" }), Math.max(0, deadline - time.wall()));
    let running: Promise<T>;
    try {
      running = work();
    } catch (error) {
      return finish({ kind: "error", error });
    }
    running.then(
      (value) => finish({ kind: "value", value }),
      (error: unknown) => finish({ kind: "error", error }),
    );
  });
}

export interface TaskRunner {
  run<T>(
    id: StartupTaskId,
    work: () => Promise<T>,
    onReady?: (v: T) => void,
    onFailure?: (e: string) => void,
  ): Promise<void>;
  skip(id: StartupTaskId): void;
  readonly deadline: number;
  dispose(): void;
}

/**
 * Runs start-up tasks against one deadline. The first of: the work resolves, rejects, or the
 * time runs out, settles a task; later results are ignored (the work itself runs on).
 */
export function createTaskRunner(
  deadline: number,
  time: Time,
  record: (id: StartupTaskId, r: TaskRecord) => void,
): TaskRunner {
  let disposed = false;
  const write = (id: StartupTaskId, r: TaskRecord) => !disposed && record(id, r);
  return {
    deadline,
    dispose: () => void (disposed = true),
    skip: (id) => write(id, { status: "skipped" }),
    run: async (id, work, onReady, onFailure) => {
      const start = time.wall();
      if (start >= deadline) {
        onFailure?.(STARTUP_DEADLINE_TEXT);
        write(id, { status: "timedOut", durationMs: 0, error: STARTUP_DEADLINE_TEXT });
        return;
      }
      write(id, { status: "running" });
      const ended = await raceDeadline(work, deadline, time);
      let status: TaskStatus = ended.kind === "value" ? "ready" : ended.kind === "error" ? "failed" : "timedOut";
      let text =
        ended.kind === "error" ? asText(ended.error) : ended.kind === "timeout" ? STARTUP_DEADLINE_TEXT : undefined;
      if (ended.kind === "value") {
        try {
          onReady?.(ended.value as never);
        } catch (err) {
          status = "failed";
          text = asText(err);
        }
      } else {
        onFailure?.(text ?? "");
      }
      const r: TaskRecord = { status, durationMs: time.wall() - start };
      if (text !== undefined) r.error = text;
      write(id, r);
    },
  };
}

export const CANCELLED_TEXT = "Startup cancelled";

/** Reads until no local change happened during the read (so a user's change wins over the read). */
export async function readUntilStable<T>(
  counter: () => number,
  read: () => Promise<T>,
  isCurrent: () => boolean,
  now: () => number,
  deadline: number,
): Promise<T> {
  while (isCurrent() && now() < deadline) {
    const before = counter();
    const reply = await read();
    if (counter() === before) return reply;
  }
  throw new Error(CANCELLED_TEXT);
}

export interface LibraryEntry {
  id: string;
  name?: string | null;
  species?: string | null;
  breed?: string | null;
  sex?: string | null;
  isPrivate?: boolean;
  playable?: boolean;
  createdAtMs?: number;
  actions?: { actionKey: string; rawVideoUrl?: string; playableZipUrl?: string | null }[];
  actionIds?: string[];
  poses?: { poseKey: string; rawImageUrl?: string; transparentUrl?: string }[];
  publicPack?: string | null;
  [member: string]: unknown;
}

export interface InstalledSummary {
  petId: string;
  name?: string | null;
  species?: string | null;
  breed?: string | null;
  sex?: string | null;
  createdAtMs?: number;
  [member: string]: unknown;
}

export interface MergedPet {
  id: string;
  name: string;
  species: string | null;
  breed: string | null;
  sex: string | null;
  playable: boolean;
  local: InstalledSummary | null;
  listEntry: LibraryEntry | null;
}

const blankToNull = (v: unknown) => (typeof v === "string" && v.trim() !== "" ? v : null);
const capitalise = (w: string) => (w ? w[0].toUpperCase() + w.slice(1) : w);

function publicName(e: LibraryEntry): string {
  const name = (e.name ?? "").trim();
  if (name) return name;
  const breed = (e.breed ?? "").trim();
  if (breed) return breed.split("-").filter(Boolean).map(capitalise).join(" ");
  if (e.species === "cat") return "Cat";
  if (e.species === "dog") return "Dog";
  return e.species ?? "";
}

/** 0: not public (private, or unlisted and not built in), 1: public free, 2: public premium. */
export function petGroup(item: MergedPet, freeIds: readonly string[] = BUILT_IN_FREE_PET_IDS): number {
  const e = item.listEntry;
  if (e ? e.isPrivate === true : !freeIds.includes(item.id)) return 0;
  return e?.publicPack === "premium" ? 2 : 1;
}

/** The installed pet's creation time when positive, else the list entry's, else 0. */
export function creationTime(item: MergedPet): number {
  const local = item.local?.createdAtMs ?? 0;
  if (local > 0) return local;
  const listed = item.listEntry?.createdAtMs ?? 0;
  return listed > 0 ? listed : 0;
}

/** The installed pets joined with the library list, ordered private, free, premium; newest first. */
export function mergedLibraryList(
  installed: readonly InstalledSummary[],
  list: readonly LibraryEntry[],
  freeIds: readonly string[] = BUILT_IN_FREE_PET_IDS,
): MergedPet[] {
  const byId = new Map(list.map((e) => [e.id, e]));
  const items: MergedPet[] = installed.map((p) => {
    const entry = byId.get(p.petId) ?? null;
    return {
      id: p.petId,
      name: (p.name ?? "").trim() || p.petId,
      species: blankToNull(p.species ?? entry?.species),
      breed: blankToNull(p.breed ?? entry?.breed),
      sex: blankToNull(p.sex ?? entry?.sex),
      playable: true,
      local: p,
      listEntry: entry,
    };
  });
  const installedIds = new Set(installed.map((p) => p.petId));
  for (const e of list) {
    if (installedIds.has(e.id)) continue;
    const keys = e.actionIds ?? (e.actions ?? []).map((a) => a.actionKey);
    items.push({
      id: e.id,
      name: e.isPrivate ? (e.name ?? "").trim() || e.id : publicName(e),
      species: blankToNull(e.species),
      breed: blankToNull(e.breed),
      sex: blankToNull(e.sex),
      playable: e.isPrivate === true || keys.includes("sit_idle") || keys.includes("sit"),
      local: null,
      listEntry: e,
    });
  }
  return items.sort(
    (a, b) =>
      petGroup(a, freeIds) - petGroup(b, freeIds) ||
      creationTime(b) - creationTime(a) ||
      (a.id < b.id ? -1 : a.id > b.id ? 1 : 0),
  );
}

/** The first public pet, else the first pet, else none. */
export function defaultPet(
  items: readonly MergedPet[],
  freeIds: readonly string[] = BUILT_IN_FREE_PET_IDS,
): MergedPet | null {
  return items.find((i) => petGroup(i, freeIds) > 0) ?? items[0] ?? null;
}

const sortBy = <T>(xs: readonly T[] | undefined, key: (x: T) => string) =>
  [...(xs ?? [])].sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));

function sameEntry(a: LibraryEntry, b: LibraryEntry): boolean {
  const fields = ["id", "name", "species", "breed", "sex", "isPrivate", "playable"] as const;
  if (fields.some((f) => a[f] !== b[f])) return false;
  const aa = sortBy(a.actions, (x) => x.actionKey);
  const ba = sortBy(b.actions, (x) => x.actionKey);
  if (aa.length !== ba.length) return false;
  for (let i = 0; i < aa.length; i++) {
    if (aa[i].actionKey !== ba[i].actionKey) return false;
    if ((aa[i].rawVideoUrl ?? "") !== (ba[i].rawVideoUrl ?? "")) return false;
    if ((aa[i].playableZipUrl ?? null) !== (ba[i].playableZipUrl ?? null)) return false;
  }
  const ap = sortBy(a.poses, (x) => x.poseKey);
  const bp = sortBy(b.poses, (x) => x.poseKey);
  if (ap.length !== bp.length) return false;
  return ap.every(
    (p, i) =>
      p.poseKey === bp[i].poseKey && p.rawImageUrl === bp[i].rawImageUrl && p.transparentUrl === bp[i].transparentUrl,
  );
}

/** Merges a fetched pet list into the current one without moving entries on screen. */
export function mergePetList(
  current: readonly LibraryEntry[],
  fetched: readonly LibraryEntry[],
): { list: LibraryEntry[]; changed: boolean } {
  const currentIds = current.map((e) => e.id);
  const unique = new Set(currentIds).size === currentIds.length;
  const byId = new Map(fetched.map((e) => [e.id, e]));
  const sameIds = unique && fetched.every((e) => currentIds.includes(e.id));
  if (sameIds && current.length === fetched.length && current.every((e) => sameEntry(e, byId.get(e.id)!))) {
    return { list: current as LibraryEntry[], changed: false };
  }
  if (unique && current.length > 0 && current.every((e) => byId.has(e.id))) {
    const extra = fetched.filter((e) => !currentIds.includes(e.id));
    return { list: [...current.map((e) => byId.get(e.id)!), ...extra], changed: true };
  }
  return { list: [...fetched], changed: true };
}

export const REFRESH_INTERVAL_MS = 86_400_000;

/**
 * Whether a focus refresh is due: no readable time stored, or 24 hours or more since it. A time
 * in the future counts as unreadable (a clock set back would otherwise stop refreshes for days).
 */
export function focusRefreshDue(stored: string | null, now: number): boolean {
  if (stored === null || !/^\d+$/.test(stored.trim())) return true;
  const at = Number(stored.trim());
  if (!Number.isFinite(at) || at > now) return true;
  return now - at >= REFRESH_INTERVAL_MS;
}
