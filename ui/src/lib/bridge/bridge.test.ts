import { afterEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/testing/async";
import { installNativeBridge, recordingBridge } from "@/testing/fakeBridge";
import { bridge } from "./index";
import { invokeCommand, listenEvent, SHELL_UNAVAILABLE, startDragFromRegion } from "./ipc";
import { mockInvoke, overrideMockReplies, registerMockReplies } from "./mock";

afterEach(() => {
  delete window.__TOVALIN_IPC__;
  overrideMockReplies({});
});

describe("command bridge", () => {
  it("fails at once without the shell", async () => {
    await expect(invokeCommand("get_preferences")).rejects.toThrow(SHELL_UNAVAILABLE);
  });

  it("an unsubscribe before the shell confirmed still removes the subscription", async () => {
    const fake = installNativeBridge();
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
    const fake = installNativeBridge();
    const handler = vi.fn();
    const unsubscribe = listenEvent("app-update-state", handler);
    await flush();
    fake.ipc.dispatch("app-update-state", { status: "checking" });
    unsubscribe();
    fake.ipc.dispatch("app-update-state", { status: "idle" });
    expect(handler.mock.calls).toEqual([[{ status: "checking" }]]);
  });

  it("goes to the shell when there is one and to the browser mock otherwise", async () => {
    registerMockReplies({ test_answer: ({ n }) => Number(n) + 1 });
    await expect(bridge.call("test_answer", { n: 1 })).resolves.toBe(2);
    const fake = installNativeBridge(() => "from the shell");
    await expect(bridge.call("test_answer", { n: 1 })).resolves.toBe("from the shell");
    expect(fake.invoked).toEqual([["test_answer", { n: 1 }]]);
  });
});

describe("drag regions", () => {
  it("a primary press on the region, not on a control, starts moving the window", () => {
    const region = document.createElement("header");
    region.innerHTML = `<span class="brand">Tovalin</span><button type="button"><svg></svg></button><a href="#">x</a>`;
    const [brand, button, link] = [
      region.querySelector(".brand"),
      region.querySelector("svg"),
      region.querySelector("a"),
    ];
    startDragFromRegion({ button: 0, target: region }); // outside the shell: nothing to call
    const fake = installNativeBridge();
    startDragFromRegion({ button: 0, target: region });
    startDragFromRegion({ button: 0, target: brand });
    startDragFromRegion({ button: 2, target: region });
    startDragFromRegion({ button: 0, target: button });
    startDragFromRegion({ button: 0, target: link });
    expect(fake.invoked).toEqual([
      ["plugin:window|start_dragging", {}],
      ["plugin:window|start_dragging", {}],
    ]);
  });
});

describe("browser mock", () => {
  it("rejects a command nobody answers with its name, and rejects with what an answer throws", async () => {
    registerMockReplies({
      test_refused: () => {
        throw "refused";
      },
    });
    await expect(mockInvoke("test_unknown")).rejects.toBe("no mock answer for test_unknown");
    await expect(mockInvoke("test_refused")).rejects.toBe("refused");
  });

  it("answers the hide-and-seek commands as the game needs without the desktop app", async () => {
    await import("@/features/pet/api");
    await import("@/features/pet-menu/api");
    await expect(mockInvoke("begin_hide_seek")).resolves.toBeUndefined();
    await expect(mockInvoke("enter_hide_seek", { sessionId: "s", petId: "p", selectionRevision: 1 })).resolves.toEqual({
      viewport: { x: 0, y: 0, width: 800, height: 600 },
      original: { x: 100, y: 100, width: 200, height: 200 },
    });
  });

  it("accepts replacement answers until they are reset", async () => {
    registerMockReplies({ test_visible: () => true, test_toggle: () => true });
    overrideMockReplies({ test_visible: () => false });
    await expect(mockInvoke("test_visible")).resolves.toBe(false);
    await expect(mockInvoke("test_toggle")).resolves.toBe(true);
    overrideMockReplies({});
    await expect(mockInvoke("test_visible")).resolves.toBe(true);
  });

  it("a page's fixture answers ahead of the mock: a value, or an error it rejects with", async () => {
    registerMockReplies({ test_fixed: () => "mock", test_plain: () => "mock" });
    window.__TOVALIN_MOCK_FIXTURE__ = {
      test_fixed: { value: [1, 2] },
      test_failing: { error: { kind: "network" } },
    };
    try {
      await expect(mockInvoke("test_fixed")).resolves.toEqual([1, 2]);
      await expect(mockInvoke("test_failing")).rejects.toEqual({ kind: "network" });
      await expect(mockInvoke("test_plain")).resolves.toBe("mock");
    } finally {
      delete window.__TOVALIN_MOCK_FIXTURE__;
    }
  });
});

describe("recording bridge", () => {
  it("answers registered commands and rejects one nobody registered, naming it", async () => {
    const { bridge: recorded, invoked } = recordingBridge({ get_preferences: () => ({ locale: "en" }) });
    await expect(recorded.call("get_preferences")).resolves.toEqual({ locale: "en" });
    await expect(recorded.call("get_prefrences", { a: 1 })).rejects.toBe("no mock answer for get_prefrences");
    expect(invoked).toEqual([
      ["get_preferences", {}],
      ["get_prefrences", { a: 1 }],
    ]);
  });
});
