import { describe, expect, it } from "vitest";
import type { ActionState } from "@/stores/library/store";
import {
  boardRows,
  boardSettled,
  failedNotice,
  hasLocalRaw,
  isAdministrator,
  laneSummary,
  menuItems,
  phaseText,
  pipelineRows,
  queueView,
  rawLink,
  savedNotice,
  type BoardRow,
  type MenuInputs,
} from "./actionsAdmin";

const row = (over: Partial<BoardRow> = {}): BoardRow => ({
  ...boardRows([{ clipKey: "lick_paw", status: "ready" }])[0],
  ...over,
});

describe("who is an administrator", () => {
  it.each<[string, Record<string, unknown>, boolean]>([
    ["signed in as admin", { status: "signedIn", user: { id: "u", role: "admin" } }, true],
    ["signed in as user", { status: "signedIn", user: { id: "u", role: "user" } }, false],
    ["signed in, no role", { status: "signedIn", user: { id: "u" } }, false],
    ["role in other case", { status: "signedIn", user: { id: "u", role: "Admin" } }, false],
    [
      "admin waiting for verification",
      { status: "offlinePendingVerification", user: { id: "u", role: "admin" } },
      false,
    ],
    ["signed out", { status: "signedOut" }, false],
  ])("%s", (_, state, expected) => {
    expect(isAdministrator(state as { status: string })).toBe(expected);
  });
});

describe("the action menu", () => {
  const base: MenuInputs = {
    key: "lick_paw",
    busy: false,
    inFlightMode: null,
    teachingBasics: false,
    row: null,
    localClip: false,
    ready: false,
    localRaw: false,
    exportingRaw: false,
    exportingZip: false,
    deleting: null,
  };
  const shown = (over: Partial<MenuInputs>) =>
    menuItems({ ...base, ...over }).map((i) => `${i.label}${i.enabled ? "" : " (off)"}${i.spinner ? " *" : ""}`);

  it.each<[string, Partial<MenuInputs>, string[]]>([
    ["nothing known", {}, ["Regenerate", "Mock Gen"]],
    ["busy", { busy: true }, ["Regenerate (off)", "Mock Gen (off)"]],
    ["a real teach in flight", { busy: true, inFlightMode: "real" }, ["Regenerating… (off) *", "Mock Gen (off)"]],
    ["a mock teach in flight", { busy: true, inFlightMode: "mock" }, ["Regenerate (off)", "Mock Gen… (off) *"]],
    [
      "basics being taught",
      { teachingBasics: true, localClip: true },
      ["Regenerate (off)", "Mock Gen (off)", "Export ZIP", "Delete Action (off)"],
    ],
    ["canDelete on the service", { row: row({ canDelete: true }) }, ["Regenerate", "Mock Gen", "Delete Action"]],
    ["a local clip", { localClip: true }, ["Regenerate", "Mock Gen", "Export ZIP", "Delete Action"]],
    ["ready but not local", { ready: true }, ["Regenerate", "Mock Gen", "Export ZIP"]],
    ["a local source with a raw path", { localRaw: true }, ["Regenerate", "Mock Gen", "Export Raw"]],
    [
      "a raw link on the row",
      { row: row({ rawUrl: "https://x/r.mp4", rawFileName: "r.mp4" }) },
      ["Regenerate", "Mock Gen", "Export Raw"],
    ],
    [
      "exports running",
      { localRaw: true, localClip: true, exportingRaw: true, exportingZip: true },
      ["Regenerate", "Mock Gen", "Export Raw (off) *", "Export ZIP (off) *", "Delete Action"],
    ],
    [
      "this delete in flight",
      { localClip: true, deleting: "lick_paw" },
      ["Regenerate", "Mock Gen", "Export ZIP", "Deleting… (off) *"],
    ],
    [
      "another key's delete in flight",
      { localClip: true, deleting: "sit_idle" },
      ["Regenerate", "Mock Gen", "Export ZIP", "Delete Action (off)"],
    ],
    ["deleting, nothing left to delete", { deleting: "lick_paw" }, ["Regenerate", "Mock Gen", "Deleting… (off) *"]],
  ])("%s", (_, over, expected) => {
    expect(shown(over)).toEqual(expected);
  });

  it("a local source counts only with a non-blank raw path for the key", () => {
    expect(hasLocalRaw([{ clipKey: "lick_paw", rawPath: "/s/raw.mp4" }], "lick_paw")).toBe(true);
    expect(hasLocalRaw([{ clipKey: "lick_paw", rawPath: "  " }], "lick_paw")).toBe(false);
    expect(hasLocalRaw([{ clipKey: "sit_idle", rawPath: "/s/raw.mp4" }], "lick_paw")).toBe(false);
    expect(hasLocalRaw({ not: "a list" }, "lick_paw")).toBe(false);
  });
});

describe("the board", () => {
  it.each<[string, Partial<BoardRow>, { url: string; fileName: string } | null]>([
    [
      "raw url and name",
      { rawUrl: "https://m/raw", rawFileName: "raw.mp4", mp4Url: "https://m/mp4", mp4FileName: "clip.mp4" },
      { url: "https://m/raw", fileName: "raw.mp4" },
    ],
    [
      "raw url without a name: the mp4",
      { rawUrl: "https://m/raw", mp4Url: "https://m/mp4", mp4FileName: "clip.mp4" },
      { url: "https://m/mp4", fileName: "clip.mp4" },
    ],
    ["blank raw name, no mp4", { rawUrl: "https://m/raw", rawFileName: " " }, null],
    ["mp4 url without a name", { mp4Url: "https://m/mp4" }, null],
    ["nothing", {}, null],
  ])("raw link: %s", (_, over, expected) => {
    expect(rawLink(row(over))).toEqual(expected);
  });

  it("reads rows, passing over entries without a key; a non-list is no rows", () => {
    expect(boardRows([{ clipKey: "a", status: "running", canDelete: true, rawUrl: 5 }, { status: "x" }, null])).toEqual(
      [
        {
          clipKey: "a",
          status: "running",
          canRegenerate: false,
          canDelete: true,
          mp4Url: null,
          mp4FileName: null,
          webmUrl: null,
          webmFileName: null,
          rawUrl: null,
          rawFileName: null,
        },
      ],
    );
    expect(boardRows({ rows: [] })).toEqual([]);
  });

  it.each<[string, string[] | undefined, string[], boolean]>([
    ["first answer", undefined, ["ready"], false],
    ["running to ready", ["running"], ["ready"], true],
    ["queued to running", ["queued"], ["running"], false],
    ["processing row gone", ["processing"], [], true],
    ["ready stays ready", ["ready"], ["ready"], false],
    ["failed to queued", ["failed"], ["queued"], false],
  ])("settled: %s", (_, before, after, expected) => {
    const rows = (s: string[]) => s.map((status) => row({ clipKey: "k", status }));
    expect(boardSettled(before && rows(before), rows(after))).toBe(expected);
  });
});

describe("texts of the board operations", () => {
  it.each<[unknown, string, string | null]>([
    ["/home/a/Downloads/clip.mp4", "lick_paw-raw", "Saved: clip.mp4"],
    ["C:\\out\\clip.mp4", "lick_paw-raw", "Saved: clip.mp4"],
    ["/", "lick_paw-raw", "Saved: lick_paw-raw"],
    ["", "sit_idle-webp.zip", "Saved: sit_idle-webp.zip"],
    [null, "lick_paw-raw", null],
  ])("saved %j", (path, fallback, expected) => {
    expect(savedNotice(path, fallback)).toBe(expected);
  });

  it.each<[string, unknown, string]>([
    ["a text", "No local raw MP4 for this action.", "Failed: No local raw MP4 for this action."],
    ["an error's message", new Error("disk full"), "Failed: disk full"],
    ["an object's message", { message: "gone" }, "Failed: gone"],
    ["http with a status", { kind: "http", status: 500 }, "Failed: http (HTTP 500)"],
    ["network", { kind: "network", detail: "connection refused" }, "Failed: network"],
    ["nothing said", {}, "Failed: Unknown error"],
  ])("failure: %s", (_, err, expected) => {
    expect(failedNotice(err)).toBe(expected);
  });
});

describe("the pipeline", () => {
  const state = (pipeline: unknown[], phase = "generating"): ActionState => ({
    petId: "p",
    actionKey: "k",
    phase,
    pipeline,
  });
  const read = (rows: ReturnType<typeof pipelineRows>) =>
    rows?.map((r) => [r.name, r.statusText, r.detailText].filter((x) => x !== null).join(" · "));

  it("shows every step in order; absent steps are pending", () => {
    const rows = pipelineRows(
      state([
        { id: "install", status: "pending", detail: null },
        { id: "playable", status: "completed", detail: "missing_playable" },
        { id: "video", status: "running", detail: "generating" },
        { id: "mystery", status: "running", detail: "x" },
      ]),
      false,
    );
    expect(read(rows)).toEqual([
      "Check playable clip · Completed · No playable clip yet",
      "Prepare raw · In progress · Generating raw",
      "Download raw · Pending",
      "Process raw · Pending",
      "Install playable clip · Pending",
    ]);
  });

  it.each<[string, string, string | null, string]>([
    ["pending", "pending", null, "Pending"],
    ["running", "running", "submitting", "In progress · Submitting generation request"],
    ["completed", "completed", "reused_video", "Completed · Using existing raw"],
    ["skipped", "skipped", "existing_playable", "Skipped · Using the installed clip"],
    ["failed", "failed", "payment_required", "Failed · Not enough credits to start generation"],
    ["running queued", "running", "queued", "Queued · Waiting for generation"],
    ["pending generation_queued", "pending", "generation_queued", "Queued · Waiting for generation"],
    ["running force_new", "running", "force_new", "In progress · Regeneration requested"],
    ["cached", "completed", "cached_video", "Completed · Using downloaded or local raw"],
    ["an unknown detail", "running", "warping", "In progress · warping"],
  ])("the video step %s", (_, status, detail, expected) => {
    const rows = pipelineRows(state([{ id: "video", status, detail }]), false);
    expect(read(rows)?.[1]).toBe(`Prepare raw · ${expected}`);
  });

  it.each<[string, string]>([
    ["checking_saved_task", "Checking saved task"],
    ["sampling", "Sampling background"],
    ["encoding", "Removing background"],
    ["framing", "Preparing frames"],
    ["verifying", "Verifying frames"],
    ["playable_zip_source", "Using a hosted playable ZIP"],
    ["playable_zip_package", "Downloading playable package"],
    ["validating_playable_zip", "Validating playable package"],
    ["installing_playable_zip", "Installing playable clip"],
    ["checking_playable", "Checking existing action"],
  ])("the process step's detail %s", (detail, text) => {
    const rows = pipelineRows(state([{ id: "process", status: "running", detail }]), false);
    expect(rows?.[3].detailText).toBe(text);
    // the "Queued" reading is the video step's only
    expect(rows?.[3].statusText).toBe("In progress");
  });

  it("the placeholder while a teach is in flight and the state is not busy; nothing without steps", () => {
    const placeholder = [
      "Check playable clip · In progress · Checking existing action",
      "Prepare raw · Pending",
      "Download raw · Pending",
      "Process raw · Pending",
      "Install playable clip · Pending",
    ];
    expect(read(pipelineRows(undefined, true))).toEqual(placeholder);
    expect(read(pipelineRows(state([{ id: "video", status: "completed" }], "ready"), true))).toEqual(placeholder);
    // busy: the state's own steps
    expect(read(pipelineRows(state([{ id: "video", status: "running" }], "queued"), true))?.[1]).toBe(
      "Prepare raw · In progress",
    );
    expect(pipelineRows(state([]), false)).toBeNull();
    expect(pipelineRows(undefined, false)).toBeNull();
    expect(pipelineRows(state([{ id: 3 }, "x"]), false)).toBeNull();
  });
});

describe("the queue lanes", () => {
  it("summaries count the active and the waiting items", () => {
    const q = queueView({
      generation: {
        active: [{ petId: "p", actionKey: "a", phase: "generating", attemptId: 1 }],
        waiting: [
          { petId: "p", actionKey: "b", phase: "user_queued", attemptId: 2 },
          { petId: "q", actionKey: "c", phase: "user_queued", attemptId: 3 },
          { actionKey: "no pet" },
        ],
        concurrencyLimit: 8,
      },
      pipelineWorkerBusy: true,
    });
    expect(laneSummary("generation", q.generation)).toBe("Generation · 1 occupied / 8 max · 2 waiting");
    expect(laneSummary("processing", q.processing)).toBe("Processing · 0 occupied / 0 max · 0 waiting");
    expect(q.pipelineWorkerBusy).toBe(true);
  });

  it.each<[string, string]>([
    ["user_queued", "Waiting for generation"],
    ["starting", "Submitting"],
    ["queued", "Queued"],
    ["generating", "In progress"],
    ["process_queued", "Waiting for processing"],
    ["downloading", "Downloading"],
    ["processing", "Processing"],
    ["ready", "Ready"],
    ["failed", "Failed"],
    ["teleporting", "teleporting"],
  ])("phase %s", (phase, text) => {
    expect(phaseText(phase)).toBe(text);
  });
});
