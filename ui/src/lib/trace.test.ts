import { afterEach, describe, expect, it, vi } from "vitest";
import { flush } from "@/testing/async";
import { installNativeBridge } from "@/testing/fakeBridge";
import { DEBUG_KEY } from "./storage";
import { actionsTrace } from "./trace";

afterEach(() => {
  delete window.__TOVALIN_IPC__;
  localStorage.removeItem(DEBUG_KEY);
  vi.restoreAllMocks();
});

describe("actions trace lines", () => {
  it("write nothing without the debug switch; with it, the line to the console and the native log", async () => {
    const shell = installNativeBridge();
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    vi.spyOn(performance, "now").mockReturnValue(1234.6);
    actionsTrace("setControlPanelTab(actions)", { activePetId: "p" });
    expect(log).not.toHaveBeenCalled();
    expect(shell.invoked).toEqual([]);

    localStorage.setItem(DEBUG_KEY, "1");
    actionsTrace("setControlPanelTab(actions)", { activePetId: "p" });
    actionsTrace("pet-details Actions link click");
    await flush();
    const lines = [
      '[tovalin-actions +1235ms] setControlPanelTab(actions) {"activePetId":"p"}',
      "[tovalin-actions +1235ms] pet-details Actions link click",
    ];
    expect(log.mock.calls.map(([line]) => line)).toEqual(lines);
    expect(shell.invoked).toEqual(lines.map((line) => ["client_trace_log", { line }]));
  });
});
