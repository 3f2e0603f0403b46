import { afterEach, describe, expect, it, vi } from "vitest";
import { installNativeBridge } from "@/testing/fakeBridge";
import { mockBridge } from "@/lib/bridge";
import { createStartupApi, startupApi } from "./api";

afterEach(() => {
  delete window.__TOVALIN_IPC__;
});

describe("start-up readiness", () => {
  it("startup-ready: the snapshot read is delivered only when no event came first", async () => {
    const read = { ready: true, pets: ["read"] };
    let fake = installNativeBridge((cmd) => (cmd === "get_pet_library_snapshot" ? read : null));
    let got = vi.fn();
    await startupApi.subscribeStartupReady(got);
    expect(got.mock.calls).toEqual([[read]]);

    const event = { ready: true, pets: ["event"] };
    fake = installNativeBridge((cmd) => {
      if (cmd === "get_pet_library_snapshot") fake.ipc.dispatch("startup-ready", event);
      return cmd === "get_pet_library_snapshot" ? read : null;
    });
    got = vi.fn();
    await startupApi.subscribeStartupReady(got);
    expect(got.mock.calls).toEqual([[event]]);
  });

  it("the browser mock reports a ready, signed-out library", async () => {
    const seen = vi.fn();
    await createStartupApi(mockBridge).subscribeStartupReady(seen);
    expect(seen).toHaveBeenCalledWith(expect.objectContaining({ ready: true, sessionStatus: "signedOut" }));
  });
});
