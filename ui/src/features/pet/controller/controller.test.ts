// The controller against a scripted back end, with time, frames and randomness driven by hand.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clips, drawn, harness, installCanvasStub, ON_PET, pointer, settle } from "@/features/pet/testing/harness";
import { typingSymbolLayout } from "@/lib/playback/typingSymbols";

beforeEach(() => installCanvasStub());
afterEach(() => vi.restoreAllMocks());

describe("start-up and entrance", () => {
  it("waits for start-up, then sizes, plans, moves, reveals, glides and saves", async () => {
    const h = await harness();
    expect(h.names()).toContain("runtimeReady");
    expect(h.names()).not.toContain("setPetWindowSize");
    await h.ready();
    const entrance = h.calls.filter(([n]) =>
      ["setPetWindowSize", "planStartupEntrance", "movePetWindowOrigin", "revealPetWindow", "savePetPosition"].includes(
        n,
      ),
    );
    expect(entrance[0]).toEqual(["setPetWindowSize", [253, 221]]);
    expect(entrance[1][0]).toBe("planStartupEntrance");
    expect(entrance[2]).toEqual(["movePetWindowOrigin", [-344, 420]]);
    expect(entrance[3]).toEqual(["revealPetWindow", [{ petId: "cat-1", selectionRevision: 2 }]]);
    expect(entrance[4]).toEqual(["movePetWindowOrigin", [-344, 420]]);
    expect(entrance.at(-2)).toEqual(["movePetWindowOrigin", [72, 420]]);
    expect(entrance.at(-1)![0]).toBe("savePetPosition");
    expect(entrance.length).toBeGreaterThan(40); // one move per frame across 880 ms
    expect(h.spoken).toEqual(["greet"]);
    expect(h.c.getView().phase).toBe("visible");
    await h.time.advance(50);
    expect(h.c.actionClipKey).toBe("sit_idle");
  });

  it("a refused reveal leaves the pet hidden and asks for the current selection", async () => {
    const h = await harness({ overrides: { revealPetWindow: async () => false } });
    await h.ready();
    expect(h.c.petRevealed).toBe(false);
    expect(h.names().filter((n) => n === "refreshCurrentPet")).toHaveLength(2);
    expect(h.names()).not.toContain("savePetPosition");
  });

  it("gives up after three entrances without a drawable frame", async () => {
    const h = await harness();
    vi.spyOn(h.c.frameCache, "load").mockRejectedValue(new Error("broken"));
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await h.ready();
    await h.time.advance(200);
    expect(h.c.getView().phase).toBe("error");
    expect(h.names().filter((n) => n === "planStartupEntrance")).toHaveLength(3);
    expect(h.names().filter((n) => n === "hidePetWindow").length).toBeGreaterThanOrEqual(4);
    expect(h.names()).not.toContain("revealPetWindow");
  });

  it("a pet without sit_idle comes in on its first other basic clip; one without any basic clip never shows", async () => {
    const h = await harness({ listed: clips(["sleep_loop", "lick_paw"]) });
    await h.ready();
    expect(h.c.getView().phase).toBe("visible");
    expect(h.names()).toContain("revealPetWindow");
    const none = await harness({ listed: clips(["typing"]) });
    await none.ready();
    expect(none.c.getView().phase).toBe("waitingClips");
    expect(none.names()).not.toContain("setPetWindowSize");
  });
});

describe("packages", () => {
  it("ignores older revisions and re-applies only a different package", async () => {
    const h = await harness();
    await h.ready();
    const applied = () => h.calls.filter(([n]) => n === "readPetRuntimeConfig").length;
    expect(applied()).toBe(1);
    await h.c.applyPackage({ petId: "cat-1", selectionRevision: 1 }, 1, "cat-1");
    await h.c.applyPackage({ petId: "cat-1", selectionRevision: 2 }, 2, "cat-1");
    expect(applied()).toBe(1);
    expect(h.c.petRevealed).toBe(true);
    await h.c.applyPackage({ petId: "dog-2", selectionRevision: 2 }, 2, "dog-2");
    expect(applied()).toBe(2);
    expect(h.c.petId).toBe("dog-2");
  });

  it("a null package hides the window and waits for a package", async () => {
    const h = await harness();
    await h.ready();
    await h.c.applyPackage(null, 3, "");
    await settle();
    expect(h.calls.filter(([n]) => n === "hidePetWindow").at(-1)).toEqual([
      "hidePetWindow",
      [{ petId: "", selectionRevision: 3 }],
    ]);
    expect(h.c.getView().phase).toBe("waitingPackage");
  });
});

describe("playback requests", () => {
  it("plays a text request and drops one for another selection", async () => {
    const h = await harness();
    await h.ready();
    h.emit("pet-action-play", "lick_paw");
    await settle();
    expect(h.c.actionClipKey).toBe("lick_paw");
    h.emit("pet-action-play", { clipKey: "sit_idle", petId: "dog-2", selectionRevision: 5 });
    await settle();
    expect(h.c.actionClipKey).toBe("lick_paw");
    h.emit("pet-action-play", { clip_key: "sleep_loop", pet_id: "cat-1", selection_revision: 2 });
    await settle();
    expect(h.c.actionClipKey).toBe("sleep_loop");
    expect(h.c.asleep).toBe(true);
    await h.time.advance(3000);
    expect(h.c.actionClipKey).toBe("sleep_loop"); // it loops
    h.emit("pet-action-play", "lick_paw");
    await settle();
    expect(h.c.asleep).toBe(false);
    await h.time.advance(400); // 3 frames at 10 fps, then sit_idle (the only other idle clip)
    expect(h.c.actionClipKey).toBe("sit_idle");
  });

  it("draws a frame only when the timeline's index changes", async () => {
    const h = await harness();
    await h.ready();
    h.emit("pet-action-play", "lick_paw");
    await settle();
    drawn.length = 0;
    await h.time.advance(250); // 10 fps: indexes 1 and 2 fall in this window, across ~15 frames
    expect(drawn.filter((s) => s.includes("lick_paw"))).toEqual(
      ["/p/lick_paw/1.webp", "/p/lick_paw/2.webp"].map((p) => `asset://localhost/${encodeURIComponent(p)}?v=5`),
    );
  });

  it("finishes the pet's exit once for two requests", async () => {
    const h = await harness();
    h.emit("pet-exit-request", null);
    h.emit("pet-exit-request", null);
    await settle();
    expect(h.names().filter((n) => n === "finishPetExit")).toHaveLength(1);
  });

  it("an exit and a position reset end a hide-and-seek game as a package change", async () => {
    const reasons: string[] = [];
    const h = await harness({ companions: { cancelHideSeek: async (reason) => void reasons.push(reason) } });
    await h.ready();
    reasons.length = 0; // the package applied at start-up
    h.emit("pet-reset-position", null);
    await settle();
    h.emit("pet-exit-request", null);
    await settle();
    expect(reasons).toEqual(["package-change", "package-change"]);
    expect(h.names()).toContain("resetPetPosition");
  });
});

describe("pointer", () => {
  it("speaks the click line after 500 ms; a second press is a double click", async () => {
    const h = await harness();
    await h.ready();
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerUp(pointer("pointerup", ON_PET.x, ON_PET.y), false);
    await h.time.advance(100);
    h.random.push(0); // the random action
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerUp(pointer("pointerup", ON_PET.x, ON_PET.y), false);
    expect(h.spoken).toEqual(["greet", "doubleClick"]);
    await h.time.advance(600);
    expect(h.spoken).toEqual(["greet", "doubleClick"]);
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerUp(pointer("pointerup", ON_PET.x, ON_PET.y), false);
    await h.time.advance(520);
    expect(h.spoken).toEqual(["greet", "doubleClick", "click"]);
  });

  it("starts a drag at 4 pixels, not at 3, and after a 300 ms hold", async () => {
    const h = await harness();
    await h.ready();
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerMove(pointer("pointermove", ON_PET.x + 3, ON_PET.y));
    expect(h.c.dragging).toBe(false);
    h.c.onPointerMove(pointer("pointermove", ON_PET.x + 4, ON_PET.y));
    expect(h.c.dragging).toBe(true);
    h.c.onPointerUp(pointer("pointerup", ON_PET.x + 10, ON_PET.y), false);
    await settle();
    const drag = h.calls.filter(([n]) => /Drag|dragPetWindow/.test(n));
    expect(drag[0]).toEqual(["beginPetDrag", [ON_PET.x + 1000, ON_PET.y + 500]]);
    expect(drag.at(-1)![0]).toBe("endPetDrag");
    expect(drag.at(-2)).toEqual(["dragPetWindow", [ON_PET.x + 1010, ON_PET.y + 500]]);
    await h.time.advance(600);
    expect(h.spoken).toEqual(["greet"]); // a drag speaks nothing

    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y, { pointerId: 2 }));
    await h.time.advance(320);
    expect(h.c.dragging).toBe(true);
  });

  it("opens the menu with the clip count on a right press", async () => {
    const h = await harness();
    await h.ready();
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y, { button: 2 }));
    const menu = h.calls.find(([n]) => n === "showPetMenu")!;
    expect(menu[1][1]).toBe(3); // the basic clips; typing is not an action of the menu
    expect(menu[1][0]).toEqual({ left: 24, top: 16, width: 205, height: 205 });
  });

  it.each([
    [0.8, -1, 0.82],
    [1.5, -1, null],
    [0.5, 1, null],
  ])("wheel at %f (deltaY %i) saves %j", async (scale, deltaY, saved) => {
    const h = await harness({ prefs: { scale } });
    await h.ready();
    expect(h.c.onWheel({ clientX: ON_PET.x, clientY: ON_PET.y, deltaY })).toBe(true);
    await settle();
    expect(h.prefs.scale).toBe(saved ?? scale);
  });
});

describe("the loop", () => {
  it("wakes when a frame is due, asks nothing while the pointer is away, and gives the window its hit region near it", async () => {
    const h = await harness();
    await h.ready();
    await h.time.advance(100);
    const ticks = vi.spyOn(h.c, "tick");
    const from = h.calls.length;
    drawn.length = 0;
    await h.time.advance(1000);
    // 10 fps clips: about one wake per frame (and one per clip start), not one per animation frame
    expect(drawn.length).toBeGreaterThanOrEqual(9);
    expect(ticks.mock.calls.length).toBeLessThan(20);
    const asked = h.calls.slice(from).map(([n]) => n);
    const pointerCommands = ["getMousePosition", "setCursorPassthrough", "setCursorHitRegion"];
    expect(asked.filter((n) => pointerCommands.includes(n))).toEqual([]);

    const input = () =>
      h.calls.filter(([n]) => n === "setCursorPassthrough" || n === "setCursorHitRegion").map(([, a]) => a[0]);
    const sent = input().length;
    h.emit("pet-pointer-near", { near: true, x: 5, y: 5 });
    const region = h.c.frame.hitRegion();
    expect(region.length).toBeGreaterThan(0);
    expect(input().slice(sent)).toEqual([region]); // at once, no wake needed
    await h.time.advance(1000); // frames change; the stand-in frames all have the same pixels
    h.emit("pet-pointer-near", { near: false, x: 900, y: 5 });
    expect(input().slice(sent)).toEqual([region, true]);
  });

  it("one clip follows another without a new view; the sprite names the clip playing", async () => {
    const h = await harness();
    const sprite = document.createElement("div");
    h.c.attachSprite(sprite);
    await h.ready();
    await h.time.advance(100);
    expect(sprite.dataset.clip).toBe(h.c.actionClipKey);
    const views = vi.fn();
    const stop = h.c.subscribeView(views);
    const named: string[] = [];
    h.emit("pet-action-play", "lick_paw");
    for (let i = 0; i < 20; i++) {
      await h.time.advance(100);
      expect(sprite.dataset.clip).toBe(h.c.actionClipKey ?? "");
      if (named.at(-1) !== sprite.dataset.clip) named.push(sprite.dataset.clip!);
    }
    stop();
    expect(named[0]).toBe("lick_paw");
    expect(named).toContain("sit_idle");
    expect(views).not.toHaveBeenCalled();
  });

  it("sleeps while the user has hidden the pet and plays on from the clip's current frame when shown", async () => {
    const h = await harness();
    await h.ready();
    await h.time.advance(100);
    h.emit("pet-user-visibility-changed", false);
    await settle();
    const ticks = vi.spyOn(h.c, "tick");
    drawn.length = 0;
    await h.time.advance(5000);
    expect(ticks).not.toHaveBeenCalled();
    expect(drawn).toEqual([]);
    expect(h.time.pending).toBe(0);
    h.emit("pet-user-visibility-changed", true);
    await settle();
    await h.time.advance(1000);
    expect(ticks.mock.calls.length).toBeGreaterThan(0);
    expect(drawn.length).toBeGreaterThanOrEqual(9);
  });

  it("follows a drag on every animation frame, then sleeps until the next frame is due", async () => {
    const h = await harness();
    await h.ready();
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerMove(pointer("pointermove", ON_PET.x + 4, ON_PET.y));
    await settle();
    const follows = () => h.calls.filter(([n, a]) => n === "dragPetWindow" && a[0] === 0 && a[1] === 0).length;
    await h.time.advance(160); // 10 animation frames
    expect(follows()).toBeGreaterThanOrEqual(8);
    h.c.onPointerUp(pointer("pointerup", ON_PET.x + 4, ON_PET.y), false);
    await settle();
    const ticks = vi.spyOn(h.c, "tick");
    await h.time.advance(160);
    expect(ticks.mock.calls.length).toBeLessThan(6);
  });
});

/** A controller in a window with a sprite layer, and what the layer was told (parsed). */
async function layered() {
  const messages: Array<{
    frame: string | null;
    sprites?: Array<{ image: string; rect: number[]; opacity: number }>;
    images?: Record<string, string>;
  }> = [];
  const h = await harness({ layer: (m) => void messages.push(JSON.parse(m)) });
  return { messages, h };
}

describe("sleep and typing", () => {
  it("falls asleep at the end of the clip during which the idle time ran out; a click wakes it", async () => {
    const h = await harness({ prefs: { sleepAfterSeconds: 5 } });
    await h.ready();
    await h.time.advance(3000);
    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y, { button: 2 })); // does not count
    await h.time.advance(2200);
    expect(h.c.asleep).toBe(true);
    expect(h.c.actionClipKey).toBe("sleep_loop");
    expect(h.c.getView().sleep?.delays).toEqual([400, 1200, 2000]);

    h.emit("typing-pulse", null);
    expect(h.c.isTyping()).toBe(false);

    h.c.onCanvasPointerDown(pointer("pointerdown", ON_PET.x, ON_PET.y));
    h.c.onPointerUp(pointer("pointerup", ON_PET.x + 2, ON_PET.y), false);
    expect(h.c.asleep).toBe(false);
    await h.time.advance(50);
    expect(h.c.actionClipKey).toBe("sit_idle");
  });

  it("asleep in a window with a sprite layer: one message per wake with the frame and the letters, the letter's image once", async () => {
    const { messages, h } = await layered();
    const holder = document.createElement("div");
    h.c.frame.attach(holder);
    await h.ready();
    h.emit("pet-action-play", { clip_key: "sleep_loop", pet_id: "cat-1", selection_revision: 2 });
    await h.time.advance(50);
    expect(h.c.actionClipKey).toBe("sleep_loop");
    // what the view does once the letter is drawn into an image
    const letter = { url: "data:image/png;base64,iVBORw0KGgo=", width: 20, height: 30, pad: 3 };
    h.c.attachSleepLetterImage(letter);
    const from = messages.length;
    const wakes: number[] = [];
    for (let t = 0; t < 3000; t += 16) {
      await h.time.advance(16);
      wakes.push(messages.length);
    }
    const asleep = messages.slice(from);
    // the letters move on every 125 ms, the frames every 250 ms: one message each wake, none between
    expect(asleep.length).toBeGreaterThan(15);
    expect(asleep.length).toBeLessThanOrEqual(Math.ceil(3000 / 125) + 1);
    for (let i = 1; i < wakes.length; i++) expect(wakes[i] - wakes[i - 1]).toBeLessThanOrEqual(1);
    for (let i = 1; i < asleep.length; i++) expect(asleep[i]).not.toEqual(asleep[i - 1]);
    // each names the sleep clip's frame and the letters on show; the image went with the first
    expect(asleep.every((m) => m.frame?.includes("sleep_loop"))).toBe(true);
    expect(messages.filter((m) => m.images).map((m) => m.images)).toEqual([{ "sleep-z": letter.url }]);
    const last = asleep.at(-1)!;
    expect(last.sprites).toHaveLength(3); // all three float once their delays have passed
    for (const s of last.sprites!) {
      expect(s.image).toBe("sleep-z");
      expect(s.opacity).toBeGreaterThan(0);
      expect(s.opacity).toBeLessThanOrEqual(1);
      expect(s.rect[2] / s.rect[3]).toBeCloseTo(26 / 36, 2); // the image with its stroke room
    }
    expect(holder.dataset.sprites).toBe(last.sprites!.map((s) => s.rect.join(" ")).join(";"));
    // the overlay goes: the letters go with one message, the frame stays
    const before = messages.length;
    h.c.attachSleepLetterImage(null);
    expect(messages).toHaveLength(before + 1);
    expect(messages.at(-1)!.sprites).toBeUndefined();
    expect(messages.at(-1)!.frame).toBe(last.frame);
    expect(holder.dataset.sprites).toBeUndefined();
  });

  it("never sleeps without a sleep clip", async () => {
    const h = await harness({ prefs: { sleepAfterSeconds: 5 }, listed: clips(["sit_idle", "lick_paw"]) });
    await h.ready();
    await h.time.advance(8000);
    expect(h.c.asleep).toBe(false);
  });

  it("pulses step the typing frames and emit symbols; 3 s of quiet returns to idle clips", async () => {
    const h = await harness();
    await h.ready();
    h.emit("typing-pulse", null);
    await settle();
    expect(h.c.actionClipKey).toBe("typing");
    for (let i = 0; i < 4; i++) {
      await h.time.advance(100);
      h.emit("typing-pulse", null);
    }
    const typingDraws = drawn
      .filter((s) => s.includes("typing"))
      .map((s) => decodeURIComponent(s).match(/(\d)\.webp/)![1]);
    expect(typingDraws).toEqual(["0", "1", "2", "0", "1"]);
    expect(h.c.getView().symbols.map((s) => s.id)).toEqual([1, 2, 3]); // 100 ms apart: every second pulse
    await h.time.advance(3300);
    expect(h.c.isTyping()).toBe(false);
    expect(h.c.actionClipKey).not.toBe("typing");
    expect(h.c.getView().symbols).toEqual([]);
  });

  it("typing in a window with a sprite layer: a symbol rises as the layer's sprite and goes when its rise is over", async () => {
    const { messages, h } = await layered();
    await h.ready();
    h.emit("typing-pulse", null);
    await settle();
    const [symbol] = h.c.getView().symbols;
    expect(symbol).toBeDefined();
    // what the view does once the symbol's text is drawn into an image
    const image = { url: "data:image/png;base64,iVBORw0KGgo=", width: 30, height: 40, pad: 5 };
    const { fontSize } = typingSymbolLayout(h.c.getView().box, symbol);
    h.c.attachSymbolImage(symbol.text, fontSize, image);
    expect(h.c.hasSymbolImage(symbol.text, fontSize)).toBe(true);
    const from = messages.length;
    let gone = -1;
    for (let t = 0; t < 1700; t += 16) {
      await h.time.advance(16);
      if (gone < 0 && h.c.getView().symbols.length === 0) gone = t;
    }
    const risen = messages.slice(from - 1).filter((m) => m.sprites);
    // moved on some 25 times a second, one message each, fading as it rises
    expect(risen.length).toBeGreaterThan(20);
    expect(risen.length).toBeLessThanOrEqual(Math.ceil(1500 / 40) + 2);
    for (let i = 1; i < risen.length; i++) {
      const [a, b] = [risen[i - 1].sprites![0], risen[i].sprites![0]];
      expect(b.opacity).toBeLessThan(a.opacity);
      expect(b.rect[1]).toBeLessThan(a.rect[1]);
      expect(b.rect.slice(2)).toEqual(a.rect.slice(2));
    }
    expect(risen.every((m) => m.frame?.includes("typing"))).toBe(true);
    expect(messages.filter((m) => m.images).map((m) => m.images)).toEqual([{ "symbol-1": image.url }]);
    // over after its 1.5 s: it leaves the shown symbols, still typing, and the layer shows none
    expect(gone).toBeGreaterThanOrEqual(1400);
    expect(gone).toBeLessThan(1600);
    expect(h.c.isTyping()).toBe(true);
    expect(messages.at(-1)!.sprites).toBeUndefined();
  });

  it("does not interrupt a requested clip", async () => {
    const h = await harness();
    await h.ready();
    h.emit("pet-action-play", "lick_paw");
    await settle();
    h.emit("typing-pulse", null);
    await settle();
    expect(h.c.actionClipKey).toBe("lick_paw");
    expect(h.c.isTyping()).toBe(false);
  });
});
