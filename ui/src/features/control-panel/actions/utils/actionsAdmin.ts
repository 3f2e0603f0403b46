// The administrator's rules in the actions tab: who is one, the service's action board (its rows,
// which of them are still moving, the raw link of a row), the per-action menu, the texts of the
// board operations (saved names, failures), the pipeline steps and the two queue lanes.
// These texts are the administrator's own English and are not translated.
import type { AccountState } from "@/stores/account/api";
import type { ActionState } from "@/stores/library/store";
import { isBusyPhase } from "./actions";

/** Signed in (not waiting for verification) with the role exactly "admin". */
export function isAdministrator(state: AccountState): boolean {
  if (state.status !== "signedIn") return false;
  const user = state.user as { role?: unknown } | null | undefined;
  return user?.role === "admin";
}

// ---- the action board ----

export interface BoardRow {
  clipKey: string;
  status: string;
  canRegenerate: boolean;
  canDelete: boolean;
  mp4Url: string | null;
  mp4FileName: string | null;
  webmUrl: string | null;
  webmFileName: string | null;
  rawUrl: string | null;
  rawFileName: string | null;
}

const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);

/** The rows of a `pet_action_board` reply; anything that is not a row with a key is passed over. */
export function boardRows(reply: unknown): BoardRow[] {
  if (!Array.isArray(reply)) return [];
  const out: BoardRow[] = [];
  for (const r of reply) {
    if (!r || typeof r !== "object" || typeof (r as { clipKey?: unknown }).clipKey !== "string") continue;
    const row = r as Record<string, unknown>;
    out.push({
      clipKey: row.clipKey as string,
      status: typeof row.status === "string" ? row.status : "",
      canRegenerate: row.canRegenerate === true,
      canDelete: row.canDelete === true,
      mp4Url: textOrNull(row.mp4Url),
      mp4FileName: textOrNull(row.mp4FileName),
      webmUrl: textOrNull(row.webmUrl),
      webmFileName: textOrNull(row.webmFileName),
      rawUrl: textOrNull(row.rawUrl),
      rawFileName: textOrNull(row.rawFileName),
    });
  }
  return out;
}

/** The board is read again every 4 s while one of its rows is on the service's way. */
export const BOARD_POLL_MS = 4_000;
const MOVING = new Set(["queued", "running", "processing"]);

export const boardMoving = (rows: readonly BoardRow[] | undefined) => !!rows?.some((r) => MOVING.has(r.status));

/** A row that was moving in `before` is no longer moving (or gone) in `after`. */
export function boardSettled(before: readonly BoardRow[] | undefined, after: readonly BoardRow[]): boolean {
  if (!before) return false;
  return before.some(
    (b) => MOVING.has(b.status) && !after.some((a) => a.clipKey === b.clipKey && MOVING.has(a.status)),
  );
}

export interface RawLink {
  url: string;
  fileName: string;
}

const filled = (v: string | null): v is string => v !== null && v.trim() !== "";

/** The row's raw video (`rawUrl` + `rawFileName`), else its MP4; none means the local raw is exported. */
export function rawLink(row: BoardRow | null | undefined): RawLink | null {
  if (!row) return null;
  if (filled(row.rawUrl) && filled(row.rawFileName)) return { url: row.rawUrl, fileName: row.rawFileName };
  if (filled(row.mp4Url) && filled(row.mp4FileName)) return { url: row.mp4Url, fileName: row.mp4FileName };
  return null;
}

/** The pet has a local source for the key with a non-blank `rawPath`. */
export function hasLocalRaw(sources: unknown, key: string): boolean {
  if (!Array.isArray(sources)) return false;
  return sources.some((s) => {
    const src = s as { clipKey?: unknown; rawPath?: unknown } | null;
    return src?.clipKey === key && typeof src.rawPath === "string" && src.rawPath.trim() !== "";
  });
}

// ---- the action menu ----

export type MenuItemId = "regenerate" | "mock" | "exportRaw" | "exportZip" | "delete";

export interface MenuItem {
  id: MenuItemId;
  label: string;
  enabled: boolean;
  spinner: boolean;
  destructive?: boolean;
}

export interface MenuInputs {
  /** The action view is busy (a back-end phase on its way, or the teach request in flight). */
  busy: boolean;
  /** The mode of this action's teach request in flight ("" for none given), null without one. */
  inFlightMode: string | null;
  teachingBasics: boolean;
  row: BoardRow | null;
  localClip: boolean;
  ready: boolean;
  localRaw: boolean;
  exportingRaw: boolean;
  exportingZip: boolean;
  /** The tab's delete in flight, if any (one at a time). */
  deleting: string | null;
  key: string;
}

/** The items the menu shows, in order, each with whether it can be used now. */
export function menuItems(i: MenuInputs): MenuItem[] {
  const teachable = !i.busy && i.inFlightMode === null && !i.teachingBasics;
  const items: MenuItem[] = [
    {
      id: "regenerate",
      label: i.inFlightMode === "real" ? "Regenerating…" : "Regenerate",
      enabled: teachable,
      spinner: i.inFlightMode === "real",
    },
    {
      id: "mock",
      label: i.inFlightMode === "mock" ? "Mock Gen…" : "Mock Gen",
      enabled: teachable,
      spinner: i.inFlightMode === "mock",
    },
  ];
  if (rawLink(i.row) !== null || i.localRaw) {
    items.push({ id: "exportRaw", label: "Export Raw", enabled: !i.exportingRaw, spinner: i.exportingRaw });
  }
  if (i.localClip || i.ready) {
    items.push({ id: "exportZip", label: "Export ZIP", enabled: !i.exportingZip, spinner: i.exportingZip });
  }
  const deletable = i.row?.canDelete === true || i.localClip;
  const deletingThis = i.deleting === i.key;
  if (deletable || deletingThis) {
    items.push({
      id: "delete",
      label: deletingThis ? "Deleting…" : "Delete Action",
      enabled: deletable && i.deleting === null && !i.teachingBasics,
      spinner: deletingThis,
      destructive: true,
    });
  }
  return items;
}

// ---- texts of the board operations ----

export const DELETED_NOTICE = "Action deleted";
export const NO_LOCAL_RAW = "No local raw MP4 for this action.";

/** "Saved: <file name>" for a saved path (its last component, else the fallback); null for a cancel. */
export function savedNotice(path: unknown, fallback: string): string | null {
  if (typeof path !== "string") return null;
  const name = path
    .split(/[/\\]/)
    .filter((p) => p !== "")
    .pop();
  return `Saved: ${name ?? fallback}`;
}

export const rawFallbackName = (key: string) => `${key}-raw`;
export const zipFallbackName = (key: string) => `${key}-webp.zip`;

/** What a failed board operation says: a text, a structured error's kind (and HTTP status), a message. */
export function failureText(err: unknown): string {
  if (typeof err === "string" && err.trim() !== "") return err;
  if (err && typeof err === "object") {
    const e = err as { kind?: unknown; status?: unknown; message?: unknown };
    if (typeof e.kind === "string") {
      return typeof e.status === "number" ? `${e.kind} (HTTP ${e.status})` : e.kind;
    }
    if (typeof e.message === "string" && e.message !== "") return e.message;
  }
  return "Unknown error";
}

export const failedNotice = (err: unknown) => `Failed: ${failureText(err)}`;

/** Notices stay 6 s, errors 12 s. */
export const NOTICE_MS = 6_000;
export const ERROR_NOTICE_MS = 12_000;

// ---- the pipeline ----

export type StepId = "playable" | "video" | "download" | "process" | "install";

export const PIPELINE_STEPS: readonly { id: StepId; name: string }[] = [
  { id: "playable", name: "Check playable clip" },
  { id: "video", name: "Prepare raw" },
  { id: "download", name: "Download raw" },
  { id: "process", name: "Process raw" },
  { id: "install", name: "Install playable clip" },
];

const STATUS_TEXT: Record<string, string> = {
  pending: "Pending",
  running: "In progress",
  completed: "Completed",
  skipped: "Skipped",
  failed: "Failed",
};

export const DETAIL_TEXT: Record<string, string> = {
  checking_playable: "Checking existing action",
  missing_playable: "No playable clip yet",
  existing_playable: "Using the installed clip",
  reused_video: "Using existing raw",
  cached_video: "Using downloaded or local raw",
  force_new: "Regeneration requested",
  submitting: "Submitting generation request",
  generation_queued: "Waiting for generation",
  payment_required: "Not enough credits to start generation",
  queued: "Waiting for generation",
  generating: "Generating raw",
  checking_saved_task: "Checking saved task",
  sampling: "Sampling background",
  encoding: "Removing background",
  framing: "Preparing frames",
  verifying: "Verifying frames",
  playable_zip_source: "Using a hosted playable ZIP",
  playable_zip_package: "Downloading playable package",
  validating_playable_zip: "Validating playable package",
  installing_playable_zip: "Installing playable clip",
};

export interface PipelineRow {
  id: StepId;
  name: string;
  status: string;
  statusText: string;
  detail: string | null;
  detailText: string | null;
}

function pipelineRow(id: StepId, name: string, status: string, detail: string | null): PipelineRow {
  const queued =
    id === "video" &&
    ((status === "running" && detail === "queued") || (status === "pending" && detail === "generation_queued"));
  return {
    id,
    name,
    status,
    statusText: queued ? "Queued" : (STATUS_TEXT[status] ?? status),
    detail,
    detailText: detail === null ? null : (DETAIL_TEXT[detail] ?? detail),
  };
}

function stepsOf(state: ActionState | undefined): Map<string, { status: string; detail: string | null }> {
  const steps = new Map<string, { status: string; detail: string | null }>();
  const list = state?.pipeline;
  if (!Array.isArray(list)) return steps;
  for (const s of list) {
    const step = s as { id?: unknown; status?: unknown; detail?: unknown } | null;
    if (typeof step?.id !== "string" || typeof step.status !== "string") continue;
    steps.set(step.id, {
      status: step.status,
      detail: typeof step.detail === "string" && step.detail !== "" ? step.detail : null,
    });
  }
  return steps;
}

/**
 * The pipeline panel's rows: the placeholder while a teach request is in flight and the state is
 * not busy yet, else the state's steps in their order; null when there is nothing to show.
 */
export function pipelineRows(state: ActionState | undefined, teachInFlight: boolean): PipelineRow[] | null {
  if (teachInFlight && !isBusyPhase(state?.phase)) {
    return PIPELINE_STEPS.map(({ id, name }) =>
      id === "playable"
        ? pipelineRow(id, name, "running", "checking_playable")
        : pipelineRow(id, name, "pending", null),
    );
  }
  const steps = stepsOf(state);
  if (steps.size === 0) return null;
  return PIPELINE_STEPS.map(({ id, name }) => {
    const s = steps.get(id);
    return pipelineRow(id, name, s?.status ?? "pending", s?.detail ?? null);
  });
}

// ---- the queue lanes ----

export type LaneId = "generation" | "processing";

export interface QueueItem {
  petId: string;
  actionKey: string;
  phase: string;
  attemptId: unknown;
}

export interface Lane {
  active: QueueItem[];
  waiting: QueueItem[];
  concurrencyLimit: number;
}

export interface QueueView {
  generation: Lane;
  processing: Lane;
  pipelineWorkerBusy: boolean;
}

function itemsOf(v: unknown): QueueItem[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((i) => i && typeof i === "object" && typeof i.petId === "string" && typeof i.actionKey === "string")
    .map((i: Record<string, unknown>) => ({
      petId: i.petId as string,
      actionKey: i.actionKey as string,
      phase: typeof i.phase === "string" ? i.phase : "",
      attemptId: i.attemptId ?? null,
    }));
}

function laneOf(v: unknown): Lane {
  const l = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  return {
    active: itemsOf(l.active),
    waiting: itemsOf(l.waiting),
    concurrencyLimit: typeof l.concurrencyLimit === "number" ? l.concurrencyLimit : 0,
  };
}

/** A `get_teach_queue_snapshot` reply as the lanes read it (missing parts read as empty). */
export function queueView(reply: unknown): QueueView {
  const r = (reply && typeof reply === "object" ? reply : {}) as Record<string, unknown>;
  return {
    generation: laneOf(r.generation),
    processing: laneOf(r.processing),
    pipelineWorkerBusy: r.pipelineWorkerBusy === true,
  };
}

const LANE_NAME: Record<LaneId, string> = { generation: "Generation", processing: "Processing" };

/** "Generation · 1 occupied / 8 max · 2 waiting". */
export const laneSummary = (id: LaneId, lane: Lane) =>
  `${LANE_NAME[id]} · ${lane.active.length} occupied / ${lane.concurrencyLimit} max · ${lane.waiting.length} waiting`;

const PHASE_TEXT: Record<string, string> = {
  user_queued: "Waiting for generation",
  starting: "Submitting",
  queued: "Queued",
  generating: "In progress",
  process_queued: "Waiting for processing",
  downloading: "Downloading",
  processing: "Processing",
  ready: "Ready",
  failed: "Failed",
};

/** The phase of a queued item in words; one this list does not know is shown as it is. */
export const phaseText = (phase: string) => PHASE_TEXT[phase] ?? phase;

/** The lane below each step: generation under "Prepare raw", processing under "Process raw". */
export const laneUnder = (step: StepId): LaneId | null =>
  step === "video" ? "generation" : step === "process" ? "processing" : null;

export const QUEUE_FAILED = "Could not refresh the task queue. Please try again.";
export const NO_TASKS = "No tasks.";
export const WORKER_BUSY = "Local processing worker is running.";
