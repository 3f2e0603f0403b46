import { describe, expect, it } from "vitest";
import { settle } from "@/testing/async";
import { createNavigation } from "./navigation";
import type { NavigationRequest } from "@/features/control-panel/utils/routes";

function setup(pending: NavigationRequest | null = null, ackFails = false) {
  let hash = "#/pets";
  const acks: number[] = [];
  const order: string[] = [];
  let handler: ((r: NavigationRequest) => void) | null = null;
  const nav = createNavigation(
    {
      whenControlPanelNavigationSubscribed: async (h) => {
        order.push("subscribe");
        handler = h;
        return () => void (handler = null);
      },
      getPendingControlPanelNavigation: async () => {
        order.push("pending");
        return pending;
      },
      acknowledgeControlPanelNavigation: async (seq) => {
        acks.push(seq);
        if (ackFails) throw new Error("nope");
      },
    },
    { getHash: () => hash, setHash: (h) => void (hash = h) },
  );
  return { nav, acks, order, hash: () => hash, emit: (r: NavigationRequest) => handler?.(r) };
}

const req = (sequence: number, tab: string, clipKey: string | null = null, clipNonce: number | null = null) => ({
  sequence,
  tab,
  clipKey,
  clipNonce,
});

describe("navigation requests", () => {
  it("subscribes before reading the pending request, applies and acknowledges it once", async () => {
    const s = setup(req(2, "tasks"));
    s.nav.start();
    await settle();
    expect(s.order).toEqual(["subscribe", "pending"]);
    expect(s.hash()).toBe("#/tasks");
    s.emit(req(2, "tasks"));
    expect(s.acks).toEqual([2]);
  });

  it("4, 3, 4: only the first is applied and acknowledged", async () => {
    const s = setup();
    s.nav.start();
    await settle();
    s.emit(req(4, "care"));
    s.emit(req(3, "general"));
    s.emit(req(4, "care"));
    expect(s.acks).toEqual([4]);
    expect(s.hash()).toBe("#/care");
  });

  it("a failing acknowledgement still applies the sequence at most once", async () => {
    const s = setup(null, true);
    s.nav.start();
    await settle();
    s.emit(req(1, "actions", "lick paw", 9));
    s.emit(req(1, "actions", "lick paw", 9));
    expect(s.hash()).toBe("#/actions?clip=lick%20paw&t=9");
    expect(s.acks).toEqual([1]);
  });

  it("a request without a tab is ignored, an unknown tab shows pets and is acknowledged", async () => {
    const s = setup();
    s.nav.start();
    await settle();
    s.hash();
    s.emit(req(1, ""));
    expect(s.acks).toEqual([]);
    s.emit(req(2, "developer"));
    expect(s.hash()).toBe("#/pets");
    expect(s.acks).toEqual([2]);
  });
});
