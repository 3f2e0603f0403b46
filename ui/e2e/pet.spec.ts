// The pet page in Chromium under the fake bridge, with real WebP clips served the way the
// asset protocol serves them: start-up and entrance, play requests, wheel and drag, sleep and
// the typing companion, and cursor pass-through as the back end reports the pointer near.
import { describe, expect, it } from "vitest";
import {
  attachPetShell,
  clipShown,
  countFrames,
  frameShown,
  framesShown,
  OPAQUE,
  PET,
  petPreferences,
  phaseOf,
  pixelAt,
  PLAN,
  TRANSPARENT,
  until,
  type PetShell,
} from "./petHarness";
import { pageSession } from "./session";

const t = pageSession();

async function open(prefs = petPreferences()): Promise<PetShell> {
  const pet = await attachPetShell(t.page, prefs);
  await t.page.goto(`${t.server.origin}/index.html#/pet`);
  return pet;
}

async function openVisible(prefs = petPreferences()): Promise<PetShell> {
  const pet = await open(prefs);
  await until(async () => (await phaseOf(t.page)) === "waitingBoot");
  await pet.startupReady();
  await until(() => pet.shell.calls("save_pet_position").length === 1);
  await until(async () => (await phaseOf(t.page)) === "visible");
  return pet;
}

const green = (rgba: number[]) => rgba[0] === 0 && rgba[1] === 200 && rgba[3] === 255;
const red = (rgba: number[]) => rgba[0] === 200 && rgba[1] === 0 && rgba[3] === 255;
const blue = (rgba: number[]) => rgba[1] === 0 && rgba[2] === 200 && rgba[3] === 255;
const yellow = (rgba: number[]) => rgba[0] === 200 && rgba[1] === 200 && rgba[3] === 255;

describe("pet page", () => {
  it("waits for start-up, then enters: size, plan, start point, reveal, glide, save", async () => {
    const { shell, assetRequests, startupReady } = await open();
    // the frame on show at the moment the window is revealed: the entrance's first frame (it stays
    // on show until the reveal's reply, as the entrance waits for it)
    let shownAtReveal: string | null | undefined;
    shell.reply("reveal_pet_window", async () => {
      if (shownAtReveal === undefined) shownAtReveal = await frameShown(t.page);
      return true;
    });
    await until(async () => (await phaseOf(t.page)) === "waitingBoot");
    await until(() => shell.calls("runtime_ready").length === 1);
    expect(shell.calls("hide_pet_window")[0].args).toEqual({
      petId: PET.petId,
      selectionRevision: PET.selectionRevision,
    });
    expect(shell.calls("set_pet_window_size")).toHaveLength(0);
    expect(shell.calls("reveal_pet_window")).toHaveLength(0);

    await startupReady();
    await until(() => shell.calls("save_pet_position").length === 1);
    await until(async () => (await phaseOf(t.page)) === "visible");

    const entrance = shell.invocations
      .map((i) => i.cmd)
      .filter((c) =>
        [
          "set_pet_window_size",
          "plan_startup_entrance",
          "move_pet_window_origin",
          "reveal_pet_window",
          "save_pet_position",
        ].includes(c),
      );
    const firstSave = entrance.indexOf("save_pet_position");
    const steps = entrance
      .slice(0, firstSave + 1)
      .filter((c, i, all) => c !== "move_pet_window_origin" || all[i - 1] !== c);
    expect(steps).toEqual([
      "set_pet_window_size",
      "plan_startup_entrance",
      "move_pet_window_origin",
      "reveal_pet_window",
      "move_pet_window_origin",
      "save_pet_position",
    ]);
    expect(shell.calls("set_pet_window_size")[0].args).toEqual({ width: 253, height: 221 });
    expect(shell.calls("reveal_pet_window")[0].args).toEqual(PET);
    const moves = shell.calls("move_pet_window_origin").map((c) => c.args as { x: number; y: number });
    expect(moves[0]).toEqual({ x: PLAN.startX, y: PLAN.startY });
    expect(moves[1]).toEqual({ x: PLAN.startX, y: PLAN.startY });
    expect(moves.at(-1)).toEqual({ x: PLAN.endX, y: PLAN.endY });
    const glide = moves.slice(2, -1).map((m) => m.x);
    expect(glide.length).toBeGreaterThan(3);
    expect(glide).toEqual([...glide].sort((a, b) => a - b));

    // the first frame is the sit clip's, loaded through the asset protocol with its version; the
    // idle clips that follow the entrance draw in their own time, so the pixels are read once drawn
    expect(shownAtReveal).toMatch(/sit_idle%2Fframe_000\.webp\?v=1700000000000$/);
    await until(async () => green(await pixelAt(t.page, OPAQUE)));
    expect(assetRequests[0]).toMatch(/^asset:\/\/localhost\/%2F.*%2Fsit_idle%2Fframe_000\.webp\?v=1700000000000$/);
    await until(async () => (await clipShown(t.page)) !== "");
  });

  it("stays an empty page in waitingPackage when no pet is selected", async () => {
    const pet = await attachPetShell(t.page);
    pet.shell.reply("refresh_current_pet", () => ({ petId: "", selectionRevision: 0, package: null }));
    await t.page.goto(`${t.server.origin}/index.html#/pet`);
    await until(() => pet.shell.calls("runtime_ready").length === 1);
    await pet.startupReady();
    await until(async () => (await phaseOf(t.page)) === "waitingPackage");
    expect(await t.page.locator(".pet-frames").count()).toBe(0);
    expect(pet.shell.calls("read_pet_runtime_config")).toHaveLength(0);
  });

  it("plays a requested clip, then returns to the idle clips", async () => {
    const { shell } = await openVisible();
    await shell.emit("pet-action-play", "lick_paw", "pet");
    await until(async () => (await clipShown(t.page)) === "lick_paw");
    await until(async () => red(await pixelAt(t.page, OPAQUE)));
    expect(shell.calls("hide_pet_bubble").length).toBeGreaterThanOrEqual(2);
    // three frames at 8 fps; after it the next idle clip is always sit_idle
    await until(async () => (await clipShown(t.page)) === "sit_idle", 3000);
    await until(async () => green(await pixelAt(t.page, OPAQUE)));

    // a request for another selection is dropped: of it and the request that follows it, only the
    // second is carried out (lick_paw also comes on its own after sit_idle, so the clip shown alone
    // would not tell; each request carried out hides the bubble twice: the speech is hidden, and
    // the page hides the bubble window itself)
    const bubbleHides = shell.calls("hide_pet_bubble").length;
    await shell.emit("pet-action-play", { clipKey: "lick_paw", petId: "dog-2", selectionRevision: 5 }, "pet");
    await shell.emit("pet-action-play", { clipKey: "sleep_loop", ...PET }, "pet");
    await until(async () => (await clipShown(t.page)) === "sleep_loop");
    expect(shell.calls("hide_pet_bubble")).toHaveLength(bubbleHides + 2);
    expect(await clipShown(t.page)).not.toBe("lick_paw");
  });

  it("gives the window the frame's opaque pixels while the pointer is near, and takes nothing away", async () => {
    const pet = await openVisible();
    const sent = () =>
      pet.shell.invocations
        .filter((i) => i.cmd === "set_cursor_passthrough" || i.cmd === "set_cursor_hit_region")
        .map((i) => (i.cmd === "set_cursor_passthrough" ? i.args.enabled : i.args.rects)) as Array<boolean | number[]>;
    await until(() => sent().at(-1) === true);
    // the back end tells the page when the pointer comes near the window, here over a transparent pixel
    await pet.shell.emit("pet-pointer-near", { near: true, ...TRANSPARENT }, "pet");
    await until(() => Array.isArray(sent().at(-1)));
    const rects = sent().at(-1) as number[];
    const inRegion = (p: { x: number; y: number }) =>
      rects.some(
        (_, i) =>
          i % 4 === 0 &&
          p.x >= rects[i] &&
          p.x < rects[i] + rects[i + 2] &&
          p.y >= rects[i + 1] &&
          p.y < rects[i + 1] + rects[i + 3],
      );
    expect(inRegion(OPAQUE)).toBe(true);
    expect(inRegion(TRANSPARENT)).toBe(false);
    // the clips' frames share one silhouette: while they change, nothing more is sent
    const count = sent().length;
    await countFrames(t.page);
    await until(async () => (await framesShown(t.page)) >= 3);
    expect(sent()).toHaveLength(count);
    await pet.shell.emit("pet-pointer-near", { near: false, x: 900, y: 40 }, "pet");
    await until(() => sent().at(-1) === true);
  });

  it("asks nothing about the pointer while it is away, frame after frame", async () => {
    const pet = await openVisible();
    await until(() => pet.shell.calls("set_cursor_passthrough").length === 1);
    const asked = () =>
      pet.shell.invocations.filter((i) =>
        ["get_mouse_position", "set_cursor_passthrough", "set_cursor_hit_region"].includes(i.cmd),
      ).length;
    const before = asked();
    await countFrames(t.page);
    await until(async () => (await framesShown(t.page)) >= 6);
    expect(asked()).toBe(before);
    expect(pet.shell.calls("get_mouse_position")).toHaveLength(0);
  });

  it("scales with the wheel over the pet and ignores it over transparent pixels", async () => {
    const { shell } = await openVisible();
    await t.page.mouse.move(TRANSPARENT.x, TRANSPARENT.y);
    await t.page.mouse.wheel(0, -100);
    await new Promise((ok) => setTimeout(ok, 200));
    expect(shell.calls("patch_preferences")).toHaveLength(0);

    await t.page.mouse.move(OPAQUE.x, OPAQUE.y);
    await t.page.mouse.wheel(0, -100);
    await until(() => shell.calls("patch_preferences").length === 1);
    expect(shell.calls("patch_preferences")[0].args).toEqual({ patch: { scale: 0.82 } });
    await until(() => shell.calls("set_pet_window_size").length === 2);
    expect(shell.calls("set_pet_window_size")[1].args).toEqual({ width: 258, height: 226 });
  });

  it("drags the window: begin, coalesced moves, end with the anchor", async () => {
    const { shell } = await openVisible();
    await t.page.mouse.move(OPAQUE.x, OPAQUE.y);
    await t.page.mouse.down();
    await until(() => shell.calls("set_pet_menu_cursor_passthrough").length === 1);
    await t.page.mouse.move(OPAQUE.x + 2, OPAQUE.y); // below the 4-pixel threshold
    await new Promise((ok) => setTimeout(ok, 100));
    expect(shell.calls("begin_pet_drag")).toHaveLength(0);
    for (let i = 1; i <= 10; i++) await t.page.mouse.move(OPAQUE.x + 4 * i, OPAQUE.y + i);
    await until(() => shell.calls("begin_pet_drag").length === 1);
    await t.page.mouse.up();
    await until(() => shell.calls("end_pet_drag").length === 1);

    const drag = shell.invocations.map((i) => i.cmd).filter((c) => /_pet_drag|drag_pet_window/.test(c));
    expect(drag[0]).toBe("begin_pet_drag");
    expect(drag.at(-1)).toBe("end_pet_drag");
    expect(drag.slice(1, -1).every((c) => c === "drag_pet_window")).toBe(true);
    const begin = shell.calls("begin_pet_drag")[0].args as { screenX: number; screenY: number };
    expect(Number.isFinite(begin.screenX) && Number.isFinite(begin.screenY)).toBe(true);
    const anchor = shell.calls("end_pet_drag")[0].args.anchor as Record<string, number>;
    expect(Object.keys(anchor).sort()).toEqual(["height", "left", "top", "width"]);
    expect(anchor.width).toBeGreaterThan(0);
    expect(shell.calls("set_pet_menu_cursor_passthrough").map((c) => c.args.enabled)).toEqual([true, false]);
    expect(shell.calls("set_pet_bubble_cursor_passthrough").map((c) => c.args.enabled)).toEqual([true, false]);
  });

  it("falls asleep after the idle time; pulses wait until it wakes, then show the typing frames", async () => {
    const { shell } = await openVisible(petPreferences({ sleepAfterSeconds: 5 }));
    await until(async () => (await clipShown(t.page)) === "sleep_loop", 12_000);
    await until(async () => blue(await pixelAt(t.page, OPAQUE)));
    expect(await t.page.locator(".sleep-z").count()).toBe(3);
    // the letters float as one image drawn once, not as stroked text
    await until(async () => (await t.page.locator("img.sleep-z--drawn").count()) === 3);
    expect(await t.page.locator("span.sleep-z").count()).toBe(0);
    // and the loop floats them: the first letter fades in and grows
    const float = () =>
      t.page.evaluate(() => {
        const el = document.querySelector<HTMLElement>("img.sleep-z--drawn")!;
        return { opacity: Number(getComputedStyle(el).opacity), transform: el.style.transform };
      });
    await until(async () => (await float()).opacity > 0.5);
    expect((await float()).transform).toMatch(/^translate\(.+px, .+px\) scale\(.+\)$/);

    // asleep: a pulse is ignored
    await shell.emit("typing-pulse", null, "pet");
    await new Promise((ok) => setTimeout(ok, 200));
    expect(await clipShown(t.page)).toBe("sleep_loop");

    // a click wakes it; pulses then drive the typing frames, one frame per pulse
    await t.page.mouse.click(OPAQUE.x, OPAQUE.y);
    await until(async () => (await clipShown(t.page)) !== "sleep_loop");
    expect(await t.page.locator(".sleep-z").count()).toBe(0);
    await shell.emit("typing-pulse", null, "pet");
    await until(async () => (await clipShown(t.page)) === "typing");
    await until(async () => yellow(await pixelAt(t.page, OPAQUE)));
    const first = (await pixelAt(t.page, OPAQUE))[2];
    await shell.emit("typing-pulse", null, "pet");
    await until(async () => (await pixelAt(t.page, OPAQUE))[2] === (first + 40) % 120);
    expect(await t.page.locator(".key-symbol").count()).toBeGreaterThan(0);
    // three seconds without pulses end typing; an idle clip follows
    await until(async () => (await clipShown(t.page)) !== "typing", 5000);
  });
});
