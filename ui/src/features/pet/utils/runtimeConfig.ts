// The pet's runtime geometry as the page reads `read_pet_runtime_config`: every member that is
// missing or of the wrong kind takes its default.
import { DEFAULT_SLEEP_SYMBOL_AREA } from "@/lib/playback/sleepOverlay";
import type { Point, Rect } from "@/types";

export interface PetRuntimeConfig {
  petId: string;
  name: string;
  species?: string;
  breed?: string;
  sex?: string;
  thumbnail: string;
  defaultPosition: Point;
  sprite: { anchor: Point; hitbox: Rect };
  /** Fractions of the sprite box; absent when the pet has none. */
  sleepSymbolArea?: Rect;
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));

function trimmedText(v: unknown): string | undefined {
  if (typeof v !== "string") return undefined;
  const t = v.trim();
  return t === "" ? undefined : t;
}

function point(v: unknown, x: number, y: number): Point {
  const o = isObject(v) ? v : {};
  return { x: num(o.x, x), y: num(o.y, y) };
}

function rect(v: unknown, d: Rect): Rect {
  const o = isObject(v) ? v : {};
  return { x: num(o.x, d.x), y: num(o.y, d.y), width: num(o.width, d.width), height: num(o.height, d.height) };
}

/** Keeps the area inside the sprite box and never smaller than 8 % of it. */
export function clampSleepSymbolArea(area: Rect): Rect {
  const width = clamp(area.width, 0.08, 1);
  const height = clamp(area.height, 0.08, 1);
  return { x: clamp(area.x, 0, 1 - width), y: clamp(area.y, 0, 1 - height), width, height };
}

export function parsePetRuntimeConfig(reply: unknown): PetRuntimeConfig {
  if (!isObject(reply)) throw new Error("Invalid pet runtime config: expected object");
  const sprite = isObject(reply.sprite) ? reply.sprite : {};
  const config: PetRuntimeConfig = {
    petId: text(reply.petId, "pet"),
    name: text(reply.name, "Pet"),
    thumbnail: text(reply.thumbnail, ""),
    defaultPosition: point(reply.defaultPosition, 120, 120),
    sprite: {
      anchor: point(sprite.anchor, 0.5, 1),
      hitbox: rect(sprite.hitbox, { x: 0, y: 0, width: 256, height: 256 }),
    },
  };
  for (const key of ["species", "breed", "sex"] as const) {
    const value = trimmedText(reply[key]);
    if (value !== undefined) config[key] = value;
  }
  if (isObject(reply.sleepSymbolArea)) {
    config.sleepSymbolArea = clampSleepSymbolArea(rect(reply.sleepSymbolArea, DEFAULT_SLEEP_SYMBOL_AREA));
  }
  return config;
}
