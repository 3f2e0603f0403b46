// The pet page's pass-through on Playwright's clock (its own file: the clock is installed for
// the whole browser): with time standing still, the back end's report of the pointer on an
// opaque pixel turns pass-through off by itself, without a frame or a timer.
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
  it("turns pass-through off the moment the pointer reaches an opaque pixel, with no frame or timer", async () => {
    await t.page.clock.install();
    const pet = await openVisible();
    await until(() => pet.shell.calls("set_cursor_passthrough").at(-1)?.args.enabled === true);
    await until(async () => green(await pixelAt(t.page, OPAQUE)));
    // time stands still from here: no frame is due, no timer runs; the event alone decides
    await t.page.clock.pauseAt(Date.now() + 1000);
    const shown = await frameShown(t.page);
    await pet.shell.emit("pet-pointer-near", { near: true, ...OPAQUE }, "pet");
    await until(() => pet.shell.calls("set_cursor_passthrough").at(-1)?.args.enabled === false);
    expect(await frameShown(t.page)).toBe(shown);
  });
});
