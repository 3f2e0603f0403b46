// `ControlPanelSession`: drafts, the task form, selected clips and scroll positions, kept in
// local storage across reloads. Only the control panel window writes it; elsewhere it stays at
// the defaults. Every load and write goes through one sanitiser.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { CONTROL_PANEL_SESSION_KEY, readStored, removeStored, writeStored, type StorageLike } from "@/lib/storage";

export interface TaskDraft {
  editingId: string | null;
  title: string;
  note: string;
  remind: boolean;
  dueAtMs: number;
}

export interface ControlPanelSession {
  hideDone: boolean;
  taskDraft: TaskDraft;
  selectedClips: Record<string, string>;
  textDrafts: Record<string, string>;
  scrollPositions: Record<string, number>;
}

export const SESSION_VERSION = 2;

export const emptyTaskDraft = (): TaskDraft => ({ editingId: null, title: "", note: "", remind: false, dueAtMs: 0 });

export const defaultSession = (): ControlPanelSession => ({
  hideDone: false,
  taskDraft: emptyTaskDraft(),
  selectedClips: {},
  textDrafts: {},
  scrollPositions: {},
});

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");
const validPixels = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= 0;

function map<T>(v: unknown, keep: (x: unknown) => x is T): Record<string, T> {
  if (!isObject(v)) return {};
  const out: Record<string, T> = {};
  for (const [k, x] of Object.entries(v)) if (keep(x)) out[k] = x;
  return out;
}

export function sanitizeSession(value: unknown): ControlPanelSession {
  if (!isObject(value)) return defaultSession();
  const d = isObject(value.taskDraft) ? value.taskDraft : {};
  return {
    hideDone: value.hideDone === true,
    taskDraft: {
      editingId: typeof d.editingId === "string" ? d.editingId : null,
      title: text(d.title),
      note: text(d.note),
      remind: d.remind === true,
      dueAtMs: validPixels(d.dueAtMs) ? d.dueAtMs : 0,
    },
    selectedClips: map(value.selectedClips, (x): x is string => typeof x === "string"),
    textDrafts: map(value.textDrafts, (x): x is string => typeof x === "string"),
    scrollPositions: map(value.scrollPositions, validPixels),
  };
}

/** Reads the stored envelope; any other version is migrated through the sanitiser. */
export function readSession(storage?: StorageLike | null): ControlPanelSession {
  const raw = readStored(CONTROL_PANEL_SESSION_KEY, storage);
  if (raw === null) return defaultSession();
  try {
    const parsed: unknown = JSON.parse(raw);
    return sanitizeSession(isObject(parsed) ? parsed.state : undefined);
  } catch {
    return defaultSession();
  }
}

export type SessionStoreApi = StoreApi<ControlPanelSession> & {
  /** Control panel window only: loads the stored record and keeps writing it. */
  allowWrites(): void;
  update(change: (s: ControlPanelSession) => Partial<ControlPanelSession>): void;
  setTextDraft(key: string, value: string | null): void;
  clear(): void;
};

export function createSessionStore(storage?: StorageLike | null): SessionStoreApi {
  let writes = false;
  const store = createStore<ControlPanelSession>(() => defaultSession());
  const persist = (s: ControlPanelSession) => {
    if (writes) writeStored(CONTROL_PANEL_SESSION_KEY, JSON.stringify({ state: s, version: SESSION_VERSION }), storage);
  };
  function update(change: (s: ControlPanelSession) => Partial<ControlPanelSession>): void {
    const next = sanitizeSession({ ...store.getState(), ...change(store.getState()) });
    store.setState(next, true);
    persist(next);
  }
  return Object.assign(store, {
    allowWrites: () => {
      writes = true;
      store.setState(readSession(storage), true);
    },
    update,
    setTextDraft: (key: string, value: string | null) =>
      update((s) => {
        const textDrafts = { ...s.textDrafts };
        if (value === null) delete textDrafts[key];
        else textDrafts[key] = value;
        return { textDrafts };
      }),
    clear: () => {
      store.setState(defaultSession(), true);
      if (writes) removeStored(CONTROL_PANEL_SESSION_KEY, storage);
    },
  });
}

export const sessionStore = createSessionStore();

export function useSession<T>(selector: (s: ControlPanelSession) => T): T {
  return useStore(sessionStore, selector);
}
