import { afterEach, describe, expect, it, vi } from "vitest";
import { defaultPreferences } from "../foundation/preferences";
import { backend, createMockBackend } from "./backend";
import { invokeCommand, listenEvent, SHELL_UNAVAILABLE, type NativeBridge, type NativeEvent } from "./ipc";

/** A scripted native bridge with the shell's shape. */
function installBridge(reply: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const invoked: [string, Record<string, unknown>][] = [];
  const handlers = new Map<number, { event: string; h: (e: NativeEvent) => void }>();
  const pendingListens: (() => void)[] = [];
  let nextId = 1;
  let holdListen = false;
  const ipc: NativeBridge = {
    label: "pet",
    invoke: (cmd, args = {}) => {
      invoked.push([cmd, args]);
      try {
        return Promise.resolve(reply(cmd, args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen: (event, h) =>
      new Promise((resolve) => {
        const confirm = () => {
          const id = nextId++;
          handlers.set(id, { event, h });
          resolve(id);
        };
        if (holdListen) pendingListens.push(confirm);
        else confirm();
      }),
    unlisten: (_event, id) => {
      handlers.delete(id);
      return Promise.resolve();
    },
    dispatch: (event, payload) => {
      for (const { event: e, h } of handlers.values()) if (e === event) h({ event, payload });
    },
  };
  window.__TOVALIN_IPC__ = ipc;
  return {
    ipc,
    invoked,
    handlers,
    holdListens: () => (holdListen = true),
    confirmListens: () => pendingListens.splice(0).forEach((c) => c()),
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete window.__TOVALIN_IPC__;
});

describe("command bridge", () => {
  it("fails at once without the shell", async () => {
    await expect(invokeCommand("get_preferences")).rejects.toThrow(SHELL_UNAVAILABLE);
  });

  it("shapes the arguments of the commands that need it", async () => {
    const fake = installBridge();
    const api = backend();
    await api.resetPetPosition();
    await api.adoptPet("p1", "   ");
    await api.adoptPet("p2", "  Mochi ");
    await api.hidePetWindow();
    await api.hidePetWindow({ petId: "p1", selectionRevision: 3, frames: [] });
    await api.revealPetWindow({ petId: "p1", selectionRevision: 4, frames: [] });
    await api.showPetMenu({ x: 1 });
    await api.resizePetMenu(4);
    await api.triggerScreenshot();
    await api.refreshPetList();
    await api.teachAction({ petId: "p", actionKey: "wave" });
    expect(fake.invoked).toEqual([
      ["reset_pet_position", { x: null, y: null }],
      ["adopt_pet", { petId: "p1", name: null }],
      ["adopt_pet", { petId: "p2", name: "Mochi" }],
      ["hide_pet_window", {}],
      ["hide_pet_window", { petId: "p1", selectionRevision: 3 }],
      ["reveal_pet_window", { petId: "p1", selectionRevision: 4 }],
      ["show_pet_menu", { anchor: { x: 1 }, actionCount: null }],
      ["resize_pet_menu", { actionCount: 4, hideSeekVisible: false }],
      ["start_screenshot", {}],
      ["refresh_pet_library", {}],
      ["teach_action", { petId: "p", actionKey: "wave", mode: null, forceNew: null }],
    ]);
  });

  it("passes the back end's error value through unchanged", async () => {
    const serviceError = { kind: "paymentRequired", balance: 2 };
    installBridge((cmd) => {
      throw cmd === "teach_action" ? serviceError : "database is closed";
    });
    await expect(backend().teachAction({ petId: "p", actionKey: "a" })).rejects.toBe(serviceError);
    await expect(backend().getPreferences()).rejects.toBe("database is closed");
  });

  it("an unsubscribe before the shell confirmed still removes the subscription", async () => {
    const fake = installBridge();
    fake.holdListens();
    const handler = vi.fn();
    const unsubscribe = listenEvent("prefs-updated", handler);
    unsubscribe();
    fake.confirmListens();
    await flush();
    expect(fake.handlers.size).toBe(0);
    fake.ipc.dispatch("prefs-updated", null);
    expect(handler).not.toHaveBeenCalled();
  });

  it("delivers payloads until unsubscribed", async () => {
    const fake = installBridge();
    const handler = vi.fn();
    const unsubscribe = listenEvent("app-update-state", handler);
    await flush();
    fake.ipc.dispatch("app-update-state", { status: "checking" });
    unsubscribe();
    fake.ipc.dispatch("app-update-state", { status: "idle" });
    expect(handler.mock.calls).toEqual([[{ status: "checking" }]]);
  });

  it("startup-ready: the snapshot read is delivered only when no event came first", async () => {
    const read = { ready: true, pets: ["read"] };
    let fake = installBridge((cmd) => (cmd === "get_pet_library_snapshot" ? read : null));
    let got = vi.fn();
    await backend().subscribeStartupReady(got);
    expect(got.mock.calls).toEqual([[read]]);

    const event = { ready: true, pets: ["event"] };
    fake = installBridge((cmd) => {
      if (cmd === "get_pet_library_snapshot") fake.ipc.dispatch("startup-ready", event);
      return cmd === "get_pet_library_snapshot" ? read : null;
    });
    got = vi.fn();
    await backend().subscribeStartupReady(got);
    expect(got.mock.calls).toEqual([[event]]);
  });
});

describe("browser mock", () => {
  it("answers in place of the back end", async () => {
    const api = backend();
    await expect(api.getMousePosition()).resolves.toEqual({ x: 180, y: 200 });
    await expect(api.getPreferences()).resolves.toEqual(defaultPreferences);
    await expect(api.selectPet("p")).rejects.toMatch(/desktop app/);
    await expect(api.loadDefaultPackage()).rejects.toBe("No online pet is selected");
    await expect(api.getAppUpdateState()).resolves.toMatchObject({ status: "idle", currentVersion: "2.0.1" });
    const seen = vi.fn();
    await api.subscribeStartupReady(seen);
    expect(seen).toHaveBeenCalledWith(expect.objectContaining({ ready: true, sessionStatus: "signedOut" }));
  });

  it("accepts replacement methods", async () => {
    const api = createMockBackend({ getPetVisible: () => Promise.resolve(false) });
    await expect(api.getPetVisible()).resolves.toBe(false);
    await expect(api.togglePetVisible()).resolves.toBe(true);
  });
});
