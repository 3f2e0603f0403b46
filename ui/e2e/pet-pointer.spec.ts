// The pet page's pointer input on Playwright's clock (its own file: the clock is installed for
// the whole browser): with time standing still, the back end's report that the pointer came near
// gives the window the frame's opaque pixels by itself, without a frame or a timer, so a press
// on an opaque pixel is the page's from then on.
import { describe, expect, it } from "vitest";
import { attachPetShell, frameShown, OPAQUE, petPreferences, phaseOf, pixelAt, until } from "./petHarness";
import { pageSession } from "./session";

const t = pageSession();

const green = (rgba: number[]) => rgba[0] === 0 && rgba[1] === 200 && rgba[3] === 255;

async function openVisible() {
  const pet = await attachPetShell(t.page, petPreferences());
  await t.page.goto(`${t.server.origin}/index.html#/pet`);
  await until(async () => (await phaseOf(t.page)) === "waitingBoot");
  await pet.startupReady();
  await until(() => pet.shell.calls("save_pet_position").length === 1);
  await until(async () => (await phaseOf(t.page)) === "visible");
  return pet;
}

describe("pet page pointer", () => {
  it("takes the pointer on opaque pixels the moment it comes near, with no frame or timer", async () => {
    await t.page.clock.install();
    const pet = await openVisible();
    await until(() => pet.shell.calls("set_cursor_passthrough").at(-1)?.args.enabled === true);
    await until(async () => green(await pixelAt(t.page, OPAQUE)));
    // time stands still from here: no frame is due, no timer runs; the event alone decides
    await t.page.clock.pauseAt(Date.now() + 1000);
    const shown = await frameShown(t.page);
    await pet.shell.emit("pet-pointer-near", { near: true, ...OPAQUE }, "pet");
    await until(() => pet.shell.calls("set_cursor_hit_region").length === 1);
    const rects = pet.shell.calls("set_cursor_hit_region")[0].args.rects as number[];
    // the drawn block (x 32…95, y 48…127 of 128) scaled into the window, as one rectangle
    expect(rects).toHaveLength(4);
    const [x, y, w, h] = rects;
    expect(OPAQUE.x >= x && OPAQUE.x < x + w && OPAQUE.y >= y && OPAQUE.y < y + h).toBe(true);
    expect(await frameShown(t.page)).toBe(shown);
  });
});
