import { afterEach, describe, expect, it, vi } from "vitest";
import { installNativeBridge } from "@/testing/fakeBridge";
import { DEBUG_KEY } from "./storage";
import { actionsTrace } from "./trace";

afterEach(() => {
  delete (window as { __TOVALIN_IPC__?: unknown }).__TOVALIN_IPC__;
  localStorage.removeItem(DEBUG_KEY);
  vi.restoreAllMocks();
});

describe("actions trace", () => {
  it("writes nothing without the debug switch; with it, a console line and the same line to the log", async () => {
    const bridge = installNativeBridge();
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    actionsTrace("setControlPanelTab(actions)", { activePetId: "p" });
    expect(log).not.toHaveBeenCalled();
    expect(bridge.invoked).toEqual([]);

    localStorage.setItem(DEBUG_KEY, "1");
    actionsTrace("pet-details Actions link click", { petId: "p" });
    const line = log.mock.calls[0][0] as string;
    expect(line).toMatch(/^\[tovalin-actions \+\d+ms\] pet-details Actions link click \{"petId":"p"\}$/);
    expect(bridge.invoked).toEqual([["client_trace_log", { line }]]);
  });
});
