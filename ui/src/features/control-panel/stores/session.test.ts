import { describe, expect, it } from "vitest";
import { CONTROL_PANEL_SESSION_KEY, type StorageLike } from "@/lib/storage";
import { createSessionStore, defaultSession, readSession, sanitizeSession } from "./session";

function memoryStorage(init: Record<string, string> = {}): StorageLike & { data: Record<string, string> } {
  const data = { ...init };
  return {
    data,
    getItem: (k) => data[k] ?? null,
    setItem: (k, v) => void (data[k] = v),
    removeItem: (k) => void delete data[k],
  };
}

describe("session sanitiser", () => {
  it.each([
    ["not an object", 5, defaultSession()],
    ["an array", [], defaultSession()],
    [
      "wrong types everywhere",
      {
        hideDone: "true",
        taskDraft: { editingId: 3, title: 4, note: null, remind: 1, dueAtMs: -5 },
        selectedClips: ["a"],
        textDrafts: { a: "x", b: 2 },
        scrollPositions: { x: "12", y: 12, z: -1, w: Number.NaN, v: Number.POSITIVE_INFINITY },
      },
      {
        hideDone: false,
        taskDraft: { editingId: null, title: "", note: "", remind: false, dueAtMs: 0 },
        selectedClips: {},
        textDrafts: { a: "x" },
        scrollPositions: { y: 12 },
      },
    ],
    [
      "a good record stays",
      {
        hideDone: true,
        taskDraft: { editingId: "t1", title: "a", note: "b", remind: true, dueAtMs: 99 },
        selectedClips: { pet: "sit" },
        textDrafts: {},
        scrollPositions: { "tab:care": 0 },
      },
      {
        hideDone: true,
        taskDraft: { editingId: "t1", title: "a", note: "b", remind: true, dueAtMs: 99 },
        selectedClips: { pet: "sit" },
        textDrafts: {},
        scrollPositions: { "tab:care": 0 },
      },
    ],
  ])("%s", (_name, input, expected) => {
    expect(sanitizeSession(input)).toEqual(expected);
  });

  it("migrates a version 1 record and survives broken JSON", () => {
    const v1 = JSON.stringify({ state: { hideDone: true, taskDraft: { dueAtMs: -5 } }, version: 1 });
    expect(readSession(memoryStorage({ [CONTROL_PANEL_SESSION_KEY]: v1 }))).toEqual({
      ...defaultSession(),
      hideDone: true,
    });
    expect(readSession(memoryStorage({ [CONTROL_PANEL_SESSION_KEY]: "{nope" }))).toEqual(defaultSession());
  });
});

describe("session store", () => {
  it("only the control panel writes, as the version 2 envelope; others stay at the defaults", () => {
    const stored = JSON.stringify({ state: { hideDone: true }, version: 2 });
    const other = memoryStorage({ [CONTROL_PANEL_SESSION_KEY]: stored });
    const elsewhere = createSessionStore(other);
    elsewhere.setTextDraft("general:custom-search-url", "x");
    expect(other.data[CONTROL_PANEL_SESSION_KEY]).toBe(stored);
    expect(elsewhere.getState().hideDone).toBe(false);

    const panel = memoryStorage({ [CONTROL_PANEL_SESSION_KEY]: stored });
    const store = createSessionStore(panel);
    store.allowWrites();
    expect(store.getState().hideDone).toBe(true);
    store.setTextDraft("reminder:move:minutes", "50");
    store.update(() => ({ scrollPositions: { bad: -3 } as Record<string, number> }));
    expect(JSON.parse(panel.data[CONTROL_PANEL_SESSION_KEY])).toEqual({
      state: { ...defaultSession(), hideDone: true, textDrafts: { "reminder:move:minutes": "50" } },
      version: 2,
    });
    store.setTextDraft("reminder:move:minutes", null);
    expect(store.getState().textDrafts).toEqual({});
  });

  it("storage that throws is ignored", () => {
    const broken: StorageLike = {
      getItem: () => {
        throw new Error("denied");
      },
      setItem: () => {
        throw new Error("full");
      },
      removeItem: () => {
        throw new Error("denied");
      },
    };
    const store = createSessionStore(broken);
    store.allowWrites();
    store.update(() => ({ hideDone: true }));
    expect(store.getState().hideDone).toBe(true);
    store.clear();
    expect(store.getState()).toEqual(defaultSession());
  });
});
