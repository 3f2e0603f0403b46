import { describe, expect, it } from "vitest";
import type { Point } from "@/types";
import { edgePlacement, shuffledOrder } from "@/lib/playback/hideSeekPlacement";
import { HideSeekGame, normalizeSizeRange, offscreenPoint } from "./hideSeekGame";

const SCREEN = { x: 0, y: 0, width: 1000, height: 600 };
const ORIGINAL = { x: 400, y: 300, width: 200, height: 200 };

function game(random: () => number = () => 0, mouse: Point = { x: -1, y: -1 }) {
  return new HideSeekGame({
    screen: SCREEN,
    original: ORIGINAL,
    baseHeight: 220 * 0.8,
    aspect: 1,
    now: 0,
    mouse,
    variantAspects: [0.5, 0.6, 0.7, 0.8, 0.9, 1, 1.1, 1.2, 1.3],
    frameOrder: shuffledOrder(9, random),
    random,
  });
}

/** Runs frames 16 ms apart until `stop` holds or the game ends; returns the time. */
function runUntil(g: HideSeekGame, from: number, stop: (g: HideSeekGame) => boolean, mouse = () => g.lastMouse) {
  let now = from;
  while (!g.done && !stop(g) && now < from + 600_000) {
    now += 16;
    g.tick(now, mouse());
  }
  return now;
}

describe("HideSeekGame", () => {
  it("with a random source of 0 the edges alternate left, right, left, right", () => {
    const g = game();
    const edges: number[] = [];
    let now = 0;
    while (!g.done) {
      now += 16;
      const round = g.round;
      g.tick(now, g.lastMouse);
      if (g.round !== round) edges.push(g.edge);
    }
    expect(edges).toEqual([0, 1, 0, 1, 0, 1, 0, 1, 0]);
  });

  it("always lasts nine rounds, shows every strip frame once and ends where the pet stood", () => {
    let seed = 7;
    const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646;
    const g = game(random);
    const frames: Array<number | null> = [];
    let now = 0;
    while (!g.done) {
      now += 16;
      const round = g.round;
      g.tick(now, g.lastMouse);
      if (g.round !== round && g.view?.kind === "hide") frames.push(g.view.frameIndex);
    }
    expect(g.round).toBe(9);
    expect(g.misses).toBe(9);
    expect([...frames].sort()).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    expect(g.rect).toEqual(ORIGINAL);
    expect(g.view).toBeNull();
  });

  it("is found only by a movement of more than 1 px near the box, never by a still mouse", () => {
    const g = game();
    let now = runUntil(g, 0, (x) => x.phase === "hold");
    const near = { x: g.rect.x + g.rect.width + 10, y: g.rect.y + g.rect.height / 2 };
    g.lastMouse = { ...near };
    now = runUntil(
      g,
      now,
      (x) => x.phase !== "hold",
      () => near,
    );
    expect(g.misses).toBe(1); // held still next to it: a miss, not a find
    now = runUntil(g, now, (x) => x.phase === "hold");
    const misses = g.misses;
    const spot = { x: Math.min(g.rect.x + g.rect.width, 999) - 5, y: g.rect.y + 5 };
    g.tick(now + 16, { x: spot.x + 1, y: spot.y });
    g.tick(now + 32, spot);
    expect(g.phase).toBe("hide");
    expect(g.duration).toBe(160);
    expect(g.misses).toBe(misses);
  });

  it("a point on the screen's right or bottom edge is never near", () => {
    const g = game();
    g.rect = { x: 900, y: 500, width: 100, height: 100 };
    expect(g.isNear({ x: 999, y: 599 })).toBe(true);
    expect(g.isNear({ x: 1000, y: 550 })).toBe(false);
    expect(g.isNear({ x: 950, y: 600 })).toBe(false);
    g.rect = { x: -300, y: 0, width: 100, height: 100 };
    expect(g.isNear({ x: 0, y: 50 })).toBe(false);
  });
});

describe("placement", () => {
  it("shrinks a bottom-edge box into 85 % of a 1000 × 600 screen", () => {
    const p = edgePlacement(SCREEN, 3, 0.5, 700 / 220, 220, 300 / 700);
    expect(p.height).toBeCloseTo(510, 6);
    expect(p.width).toBeCloseTo(218.57, 2);
    expect(p.shown.y).toBeCloseTo(600 - 0.68 * 510, 6);
    expect(p.hidden.y).toBe(600);
  });

  it.each([
    [0, 90, { x: -100, y: 50 }],
    [1, -90, { x: 1000, y: 50 }],
    [2, 180, { x: 475, y: -100 }],
    [3, 0, { x: 475, y: 600 }],
  ])("edge %i turns the head into the screen (%i°) and hides just outside", (edge, rotation, hidden) => {
    const p = edgePlacement(SCREEN, edge, 0.5, 1, 100, 0.5);
    expect(p.rotation).toBe(rotation);
    expect(p.hidden.x).toBeCloseTo(hidden.x, 6);
    expect(p.hidden.y).toBeCloseTo(edge < 2 ? (600 - p.height) / 2 : hidden.y, 6);
  });

  it("leaves the screen entirely along the angle", () => {
    expect(offscreenPoint(ORIGINAL, 0, SCREEN)).toEqual({ x: 1200, y: 300 });
    const up = offscreenPoint(ORIGINAL, -Math.PI / 2, SCREEN);
    expect(up.y).toBeCloseTo(-200, 6);
  });

  it.each([
    [undefined, { min: 25, max: 300 }],
    [
      { min: 600, max: 2 },
      { min: 10, max: 500 },
    ],
    [
      { min: "x", max: Number.NaN },
      { min: 25, max: 300 },
    ],
    [
      { min: 80.4, max: 40 },
      { min: 40, max: 80 },
    ],
  ])("size range %j becomes %j", (input, out) => expect(normalizeSizeRange(input)).toEqual(out));
});
