// `HideSeekGame`: the hide-and-seek game as a plain object. The pet walks off the screen, then
// peeks in from a screen edge nine times; moving the mouse close to it finds it, holding out for
// five seconds counts as a miss; afterwards it walks back to where it stood. `tick` advances the
// game once per animation frame; every random choice comes from the game's `random`.
import { edgePlacement } from "@/lib/playback/hideSeekPlacement";
import type { Point, Rect } from "@/types";

export const HIDE_SEEK_ROUNDS = 9;
export const HOLD_MS = 5000;
export const FOUND_HIDE_MS = 160;
export const MISS_HIDE_MS = 300;
export const LEAVE_MS = 2000;
export const RETURN_MS = 1800;
export const BASE_HEIGHT_PER_SCALE = 220;

export type HideSeekPhase = "leave" | "peek" | "hold" | "hide" | "pause" | "return";

export type HideSeekView =
  | { kind: "idle"; startedAt: number }
  | { kind: "hide"; rotation: number; startedAt: number; frameIndex: number | null };

export interface SizeRange {
  min: number;
  max: number;
}

export interface HideSeekGameInit {
  screen: Rect;
  original: Rect;
  baseHeight: number;
  aspect: number;
  now: number;
  mouse: Point;
  variantAspects: number[];
  frameOrder: number[];
  random?: () => number;
  sizeRange?: { min: unknown; max: unknown };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

export function normalizeSizeRange(range?: { min: unknown; max: unknown }): SizeRange {
  const bound = (v: unknown, fallback: number) =>
    typeof v === "number" && Number.isFinite(v) ? clamp(Math.round(v), 10, 500) : fallback;
  const a = bound(range?.min, 25);
  const b = bound(range?.max, 300);
  return { min: Math.min(a, b), max: Math.max(a, b) };
}

/** The point where rectangle `r`, moved along angle `theta`, has left the screen entirely. */
export function offscreenPoint(r: Rect, theta: number, screen: Rect): Point {
  const c = Math.cos(theta);
  const n = Math.sin(theta);
  const travel = (d: number, pos: number, size: number, lo: number, span: number) =>
    d > 0.001 ? (lo + span + size - pos) / d : d < -0.001 ? (lo - size - pos) / d : Infinity;
  const tx = travel(c, r.x, r.width, screen.x, screen.width);
  const ty = travel(n, r.y, r.height, screen.y, screen.height);
  const d = Math.min(tx, ty);
  return { x: r.x + c * d, y: r.y + n * d };
}

export class HideSeekGame {
  round = 0;
  misses = 0;
  phase: HideSeekPhase = "leave";
  done = false;
  rect: Rect;
  view: HideSeekView | null;
  readonly screen: Rect;
  readonly original: Rect;
  readonly baseHeight: number;
  readonly aspect: number;
  readonly random: () => number;
  readonly variantAspects: number[];
  readonly frameOrder: number[];
  readonly sizeRange: SizeRange;
  began: number;
  duration = LEAVE_MS;
  start: Point;
  end: Point;
  edge = -1;
  hidden: Point = { x: 0, y: 0 };
  shown: Point = { x: 0, y: 0 };
  lastMouse: Point;
  bobAmplitude = 0;
  bobPeriod = 2400;

  constructor(init: HideSeekGameInit) {
    this.screen = { ...init.screen };
    this.original = { ...init.original };
    this.rect = { ...init.original };
    this.baseHeight = init.baseHeight;
    this.aspect = init.aspect;
    this.random = init.random ?? Math.random;
    this.variantAspects = [...init.variantAspects];
    this.frameOrder = [...init.frameOrder];
    this.sizeRange = normalizeSizeRange(init.sizeRange);
    this.began = init.now;
    this.view = { kind: "idle", startedAt: init.now };
    this.lastMouse = { ...init.mouse };
    this.start = { x: this.original.x, y: this.original.y };
    this.end = offscreenPoint(this.original, this.random() * 2 * Math.PI, this.screen);
  }

  transition(phase: HideSeekPhase, now: number, duration: number, from: Point, to: Point): void {
    this.phase = phase;
    this.began = now;
    this.duration = duration;
    this.start = { ...from };
    this.end = { ...to };
  }

  frameIndexForRound(): number | null {
    if (this.frameOrder.length >= HIDE_SEEK_ROUNDS) return this.frameOrder[this.round - 1] ?? null;
    if (this.variantAspects.length > 0) return (this.round - 1) % this.variantAspects.length;
    return null;
  }

  isNear(p: Point): boolean {
    const s = this.screen;
    if (!(p.x >= s.x && p.x < s.x + s.width && p.y >= s.y && p.y < s.y + s.height)) return false;
    const r = this.rect;
    const left = Math.max(r.x, s.x);
    const top = Math.max(r.y, s.y);
    const right = Math.min(r.x + r.width, s.x + s.width);
    const bottom = Math.min(r.y + r.height, s.y + s.height);
    if (right <= left || bottom <= top) return false;
    const m = clamp(Math.min(r.width, r.height) * 0.12, 28, 64);
    return p.x >= left - m && p.x <= right + m && p.y >= top - m && p.y <= bottom + m;
  }

  nextRound(now: number): void {
    const r = this.random;
    this.round += 1;
    let edge = Math.floor(r() * 4);
    if (edge === this.edge) edge = (edge + 1 + Math.floor(r() * 3)) % 4;
    this.edge = edge;
    const frameIndex = this.frameIndexForRound();
    const aspect =
      frameIndex !== null && frameIndex >= 0 && frameIndex < this.variantAspects.length
        ? this.variantAspects[frameIndex]
        : this.aspect;
    const position = r();
    const factor = (this.sizeRange.min + r() * (this.sizeRange.max - this.sizeRange.min)) / 100;
    const place = edgePlacement(this.screen, edge, position, factor, this.baseHeight, aspect);
    this.bobAmplitude = clamp(Math.min(place.width, place.height) * (0.025 + r() * 0.14), 2, 42);
    this.bobPeriod = 1800 + r() * 2400;
    this.hidden = place.hidden;
    this.shown = place.shown;
    this.rect = { x: place.hidden.x, y: place.hidden.y, width: place.width, height: place.height };
    this.view = { kind: "hide", rotation: place.rotation, startedAt: now, frameIndex };
    this.transition("peek", now, 550 + r() * 1600, this.hidden, this.shown);
  }

  tick(now: number, mouse: Point): void {
    if (this.done) return;
    let moved = false;
    if (Math.hypot(mouse.x - this.lastMouse.x, mouse.y - this.lastMouse.y) > 1) {
      moved = true;
      this.lastMouse = { ...mouse };
    }
    const here = () => ({ x: this.rect.x, y: this.rect.y });
    if (this.phase === "peek" || this.phase === "hold") {
      if (moved && this.isNear(mouse)) {
        this.transition("hide", now, FOUND_HIDE_MS, here(), this.hidden);
        return;
      }
      if (this.phase === "hold" && now - this.began >= HOLD_MS) {
        this.misses += 1;
        this.transition("hide", now, MISS_HIDE_MS, here(), this.hidden);
        return;
      }
    }
    if (this.phase === "hold") {
      const h = Math.sin(((now - this.began) / this.bobPeriod) * 2 * Math.PI) * this.bobAmplitude;
      const sideways = this.edge === 0 || this.edge === 1;
      this.rect.x = this.shown.x + (sideways ? h : 0);
      this.rect.y = this.shown.y + (sideways ? 0 : h);
      return;
    }
    const a = clamp((now - this.began) / this.duration, 0, 1);
    const e = a * a * (3 - 2 * a);
    const dx = this.end.x - this.start.x;
    const dy = this.end.y - this.start.y;
    const len = Math.max(1, Math.hypot(dx, dy));
    const walking = this.phase === "leave" || this.phase === "return";
    const w = walking ? Math.sin(9 * Math.PI * a) * 9 * Math.sin(Math.PI * a) : 0;
    this.rect.x = this.start.x + dx * e - (dy / len) * w;
    this.rect.y = this.start.y + dy * e + (dx / len) * w;
    if (a < 1) return;
    switch (this.phase) {
      case "return":
        this.rect = { ...this.original };
        this.done = true;
        this.view = null;
        return;
      case "peek":
        this.phase = "hold";
        this.began = now;
        return;
      case "hide":
        this.transition("pause", now, 250 + this.random() * 650, this.hidden, this.hidden);
        return;
      case "leave":
      case "pause":
        if (this.round >= HIDE_SEEK_ROUNDS || this.misses >= HIDE_SEEK_ROUNDS) {
          this.rect = { ...this.original };
          this.view = { kind: "idle", startedAt: now };
          const from = offscreenPoint(this.original, this.random() * 2 * Math.PI, this.screen);
          this.transition("return", now, RETURN_MS, from, this.original);
        } else {
          this.nextRound(now);
        }
    }
  }
}
