// The screenshot overlay and the pin page in Chromium under the fake native bridge: readiness,
// selecting, annotating, the crop each action sends, and the pin's show, replace, close and drag.
import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import sharp from "sharp";
import { CommandError, expectedMessage, FakeShell, watchProblems } from "./harness";
import { until } from "./petHarness";
import { browserSession } from "./session";

const W = 1200;
const H = 800;
const GREEN = [20, 200, 90];

/** A capture: flat green with a noisy square at (200..260, 100..160) for the mosaic. */
async function capture(flat = GREEN): Promise<string> {
  const raw = Buffer.alloc(W * H * 4);
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 4;
      const noisy = x >= 200 && x < 260 && y >= 100 && y < 160;
      raw[i] = noisy ? (x * 37 + y * 11) % 256 : flat[0];
      raw[i + 1] = noisy ? (x * 5 + y * 71) % 256 : flat[1];
      raw[i + 2] = noisy ? (x * y) % 256 : flat[2];
      raw[i + 3] = 255;
    }
  const png = await sharp(raw, { raw: { width: W, height: H, channels: 4 } })
    .png()
    .toBuffer();
  return `data:image/png;base64,${png.toString("base64")}`;
}

interface Decoded {
  width: number;
  height: number;
  pixel(x: number, y: number): number[];
}

async function decode(dataUrl: string): Promise<Decoded> {
  const prefix = "data:image/png;base64,";
  expect(dataUrl.startsWith(prefix)).toBe(true);
  const { data, info } = await sharp(Buffer.from(dataUrl.slice(prefix.length), "base64"))
    .ensureAlpha()
    .raw()
    .toBuffer({ resolveWithObject: true });
  return {
    width: info.width,
    height: info.height,
    pixel: (x, y) => Array.from(data.subarray((y * info.width + x) * 4, (y * info.width + x) * 4 + 4)),
  };
}

const t = browserSession("en-US");
let payload: { imageDataUrl: string; scaleFactor: number };
beforeAll(async () => {
  payload = { imageDataUrl: await capture(), scaleFactor: 1 };
});

type Input = { action: string; imageDataUrl?: string; selection?: Record<string, number>; fileName: string };

async function overlay(shell: FakeShell): Promise<Page> {
  const page = await t.browser.context.newPage();
  await page.setViewportSize({ width: W, height: H });
  await page.clock.setFixedTime(new Date(2026, 0, 5, 7, 8, 9));
  await shell.attach(page, "screenshot");
  await page.goto(`${t.server.origin}/index.html#/screenshot`);
  await until(() => shell.calls("screenshot_ready").length === 1);
  return page;
}

async function drag(page: Page, from: [number, number], to: [number, number]): Promise<void> {
  await page.mouse.move(...from);
  await page.mouse.down();
  await page.mouse.move(...to, { steps: 3 });
  await page.mouse.up();
}

const hint = (page: Page) => page.locator(".screenshot-hint").innerText();
const en = (key: string) => expectedMessage("en", key);
const finishes = (shell: FakeShell) => shell.calls("finish_screenshot").map((c) => c.args.input as Input);

describe("screenshot overlay", () => {
  it("signals readiness once, then selects: too small, kept, annotate inside, reselect outside", async () => {
    const shell = new FakeShell().reply("get_screenshot_payload", () => payload);
    const page = await overlay(shell);
    const problems = watchProblems(page);
    expect(await hint(page)).toBe(en("screenshot_hint_select"));

    await drag(page, [10, 10], [17, 50]);
    expect(await hint(page)).toBe(en("screenshot_hint_too_small"));
    expect(await page.locator(".screenshot-toolbar").count()).toBe(0);
    await drag(page, [10, 10], [18, 18]);
    expect(await hint(page)).toBe(en("screenshot_hint_selected"));

    // Started below the toolbar, which now covers (12, 28) onwards and takes its own presses.
    await drag(page, [140, 120], [40, 40]);
    // The toolbar sits under the selection's left edge.
    await page.waitForFunction(() => {
      const bar = document.querySelector<HTMLElement>(".screenshot-toolbar");
      return bar?.style.left === "40px" && bar.style.top === "130px";
    });

    // A click inside adds nothing; a 7 px drag inside adds a rectangle.
    await page.mouse.click(60, 60);
    await drag(page, [60, 60], [67, 60]);
    await page.locator('[data-action="screenshot_copy"]').click();
    await until(() => finishes(shell).length === 1);
    const first = finishes(shell)[0];
    expect(first.action).toBe("copy");
    expect(first.selection).toEqual({ x: 40, y: 40, width: 100, height: 80 });
    expect(first.fileName).toBe("Tovalin-screenshot-20260105-070809.png");
    const crop = await decode(first.imageDataUrl!);
    expect([crop.width, crop.height]).toEqual([100, 80]);
    expect(crop.pixel(23, 20).slice(0, 3)).not.toEqual(GREEN); // the stroke at (63, 60)
    expect(crop.pixel(50, 50)).toEqual([...GREEN, 255]);

    await page.waitForFunction(() => !document.querySelector(".screenshot-overlay")?.hasAttribute("data-finishing"));
    // Pressing outside starts over: the annotation is gone from the next crop.
    await drag(page, [900, 600], [850, 560]);
    await drag(page, [40, 40], [140, 120]);
    await page.locator('[data-action="screenshot_copy"]').click();
    await until(() => finishes(shell).length === 2);
    expect((await decode(finishes(shell)[1].imageDataUrl!)).pixel(23, 20)).toEqual([...GREEN, 255]);

    expect(shell.calls("screenshot_ready").length).toBe(1);
    expect(problems).toEqual([]);
    await page.close();
  });

  it("copies a mosaic of 3 × 3 blocks, and a double click sends the same crop as Copy", async () => {
    const shell = new FakeShell().reply("get_screenshot_payload", () => payload);
    const page = await overlay(shell);
    await drag(page, [190, 90], [290, 190]);
    await page.locator('[data-tool="mosaic"]').click();
    await drag(page, [200, 100], [230, 130]);
    await page.locator('[data-action="screenshot_copy"]').click();
    await until(() => finishes(shell).length === 1);
    // Actions are ignored until the first finish has been answered.
    await page.waitForFunction(() => !document.querySelector(".screenshot-overlay")?.hasAttribute("data-finishing"));
    await page.mouse.dblclick(250, 170);
    await until(() => finishes(shell).length >= 2);
    const [button, double] = finishes(shell);
    expect(double.action).toBe("copy");
    expect(double.imageDataUrl).toBe(button.imageDataUrl);

    const crop = await decode(button.imageDataUrl!);
    // The region (200..230, 100..130) sits at (10..40, 10..40) in the crop: 10 × 10 blocks.
    for (const [bx, by] of [
      [0, 0],
      [1, 2],
      [2, 1],
    ]) {
      const x0 = 10 + bx * 10;
      const y0 = 10 + by * 10;
      const colour = crop.pixel(x0 + 1, y0 + 1);
      for (const [dx, dy] of [
        [2, 2],
        [8, 8],
        [5, 1],
      ])
        expect(crop.pixel(x0 + dx, y0 + dy)).toEqual(colour);
    }
    expect(crop.pixel(11, 11)).not.toEqual(crop.pixel(21, 11));
    await page.close();
  });

  it("cancels with Escape even while an action is finishing, and shows a refusal in the hint", async () => {
    let release: () => void = () => {};
    const shell = new FakeShell()
      .reply("get_screenshot_payload", () => payload)
      .reply("finish_screenshot", (args) => {
        const input = args.input as Input;
        if (input.action === "save") return new Promise<void>((ok) => (release = ok));
        if (input.action === "pin") throw new CommandError("screenshot window missing");
        return null;
      });
    const page = await overlay(shell);
    await drag(page, [40, 40], [140, 120]);
    await page.locator('[data-action="screenshot_pin"]').click();
    await until(() => finishes(shell).length === 1);
    await page.waitForFunction(
      () => document.querySelector(".screenshot-hint")?.textContent === "screenshot window missing",
    );

    await page.locator('[data-action="screenshot_save"]').click();
    await until(() => finishes(shell).length === 2);
    await page.locator('[data-action="screenshot_copy"]').click(); // ignored while finishing
    await page.keyboard.press("Escape");
    await until(() => finishes(shell).length === 3);
    expect(finishes(shell).map((i) => i.action)).toEqual(["pin", "save", "cancel"]);
    expect(finishes(shell)[2].imageDataUrl).toBeUndefined();
    release();
    await page.close();
  });

  it("tells the user to press Escape when the window cannot be shown", async () => {
    const shell = new FakeShell()
      .reply("get_screenshot_payload", () => payload)
      .reply("screenshot_ready", () => {
        throw new CommandError("window not found: screenshot");
      });
    const page = await overlay(shell);
    await page.waitForFunction(
      (text) => document.querySelector(".screenshot-hint")?.textContent === text,
      en("screenshot_hint_show_failed"),
    );
    await page.close();
  });

  it("a payload that does not decode cancels; a reset clears the selection", async () => {
    const shell = new FakeShell().reply("get_screenshot_payload", () => payload);
    const page = await overlay(shell);
    await drag(page, [40, 40], [140, 120]);
    await shell.emit("screenshot-reset", null);
    await until(async () => (await page.locator(".screenshot-toolbar").count()) === 0);
    expect(await hint(page)).toBe(en("screenshot_hint_select"));

    await shell.emit("screenshot-payload", { imageDataUrl: "data:image/png;base64,AAAA", scaleFactor: 1 });
    await until(() => finishes(shell).length === 1);
    expect(shell.calls("finish_screenshot")[0].args).toEqual({ input: { action: "cancel" } });
    await page.close();
  });
});

describe("pinned screenshot", () => {
  it("shows, replaces, closes and drags", async () => {
    const second = await capture([200, 30, 30]);
    const shell = new FakeShell().reply("get_screenshot_payload", () => payload);
    const page = await t.browser.context.newPage();
    await page.setViewportSize({ width: 200, height: 150 });
    const problems = watchProblems(page);
    await shell.attach(page, "screenshot-pin");
    await page.goto(`${t.server.origin}/index.html#/screenshot-pin`);
    const image = page.locator(".screenshot-pin__image");
    await until(async () => (await image.count()) === 1);
    expect(await image.getAttribute("alt")).toBe(en("screenshot_pin_alt"));
    expect(await image.getAttribute("src")).toBe(payload.imageDataUrl);
    expect(await page.locator(".screenshot-pin__badge").innerText()).toBe(en("screenshot_pin_badge"));

    await shell.emit("screenshot-pin-payload", { imageDataUrl: second, scaleFactor: 2 });
    await until(async () => (await image.getAttribute("src")) === second);

    await page.mouse.move(100, 100);
    await page.mouse.down();
    await page.mouse.up();
    await until(() => shell.calls("plugin:window|start_dragging").length === 1);
    await page.locator(".screenshot-pin__close").click();
    await until(() => shell.calls("close_pinned_screenshot").length === 1);
    expect(shell.calls("plugin:window|start_dragging").length).toBe(1);
    expect(problems).toEqual([]);
    await page.close();
  });
});
