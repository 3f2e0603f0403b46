// The typing companion's floating symbols: the species' symbol set, one symbol per pulse and
// where each rises (the pet page and the actions tab's preview show the same symbols).
import type { Rect } from "@/types";
import { drawTextImage, type TextImage } from "./textImage";

type Size = Pick<Rect, "width" | "height">;

export const SYMBOL_MIN_GAP_MS = 160;
export const SYMBOL_MAX_SHOWN = 12;
export const SYMBOL_TEXT_LIFETIME_MS = 181_000;

export const COMMON_SYMBOLS = ["🧶", "💕", "✨", "🍀", "🌸", "🍪", "⭐", "🍃", "🌼"] as const;

export function symbolSetFor(species: string | undefined): string[] {
  if (species === "cat") return ["🐟", ...COMMON_SYMBOLS];
  if (species === "dog") return ["🦴", ...COMMON_SYMBOLS];
  return [...COMMON_SYMBOLS];
}

export interface TypingSymbol {
  id: number;
  text: string;
  drift: number;
  rise: number;
}

export interface TypingSymbolState {
  text: string | null;
  species: string | undefined;
  changedAt: number;
  lastEmittedAt: number;
  nextId: number;
}

export function initialSymbolState(): TypingSymbolState {
  return { text: null, species: undefined, changedAt: 0, lastEmittedAt: -Infinity, nextId: 0 };
}

/**
 * One pulse's symbol: at most one per 160 ms; the text is drawn anew for a new species, steps
 * to the next entry after 181 s, and a text change restarts the shown list.
 * Returns null when nothing is emitted (the state is then unchanged).
 */
export function emitSymbol(
  state: TypingSymbolState,
  shown: readonly TypingSymbol[],
  now: number,
  species: string | undefined,
  random: () => number,
): { state: TypingSymbolState; shown: TypingSymbol[] } | null {
  if (now - state.lastEmittedAt < SYMBOL_MIN_GAP_MS) return null;
  const next: TypingSymbolState = { ...state, lastEmittedAt: now, nextId: state.nextId + 1 };
  const set = symbolSetFor(species);
  const fresh = state.text === null || state.species !== species;
  const changed = fresh || now - state.changedAt >= SYMBOL_TEXT_LIFETIME_MS;
  if (changed) {
    if (fresh) {
      next.text = set[Math.min(set.length - 1, Math.floor(random() * set.length))];
    } else {
      const at = set.indexOf(state.text as string);
      next.text = set[(at + 1) % set.length];
    }
    next.species = species;
    next.changedAt = now;
  }
  const symbol: TypingSymbol = {
    id: next.nextId,
    text: next.text as string,
    drift: random() - 0.5,
    rise: 0.5 + random() * 0.3,
  };
  return { state: next, shown: changed ? [symbol] : [...shown.slice(-(SYMBOL_MAX_SHOWN - 1)), symbol] };
}

export const TYPING_SYMBOL_AREA = Object.freeze({
  x: 0.05645273618331015,
  y: 0.02193459843002509,
  width: 0.9007729362602621,
  height: 0.8346265201558241,
});

export interface TypingSymbolLayout {
  left: number;
  top: number;
  fontSize: number;
  width: number;
  height: number;
  dx: number;
  dy: number;
}

export function typingSymbolLayout(box: Size, symbol: TypingSymbol): TypingSymbolLayout {
  const a = TYPING_SYMBOL_AREA;
  const areaWidth = a.width * box.width;
  const areaHeight = a.height * box.height;
  const fontSize = Math.min(areaWidth, areaHeight) * 0.19;
  return {
    left: box.width * (a.x + a.width * 0.5),
    top: box.height * (a.y + a.height * 0.85),
    fontSize,
    width: fontSize * 2,
    height: fontSize * 1.35,
    dx: symbol.drift * areaWidth * 0.8,
    dy: -symbol.rise * areaHeight,
  };
}

/** How long a symbol rises and fades (the style sheet's `key-symbol-rise`). */
export const SYMBOL_RISE_MS = 1500;
/** While symbols rise on the window's sprite layer, the loop moves them on this often. */
export const SYMBOL_STEP_MS = 40;

/** The style sheet's `ease-out`, cubic-bezier(0, 0, 0.58, 1), at `t` in [0, 1]. */
function easeOut(t: number): number {
  const bezier = (s: number, p1: number, p2: number) =>
    3 * (1 - s) * (1 - s) * s * p1 + 3 * (1 - s) * s * s * p2 + s * s * s;
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 30; i++) {
    const mid = (lo + hi) / 2;
    if (bezier(mid, 0, 0.58) < t) lo = mid;
    else hi = mid;
  }
  return bezier((lo + hi) / 2, 0, 1);
}

/**
 * A symbol `elapsed` ms into its rise, as the style sheet animates it: its opacity and its
 * offset from where it starts; null once the rise is over.
 */
export function symbolRiseAt(
  elapsed: number,
  layout: Pick<TypingSymbolLayout, "dx" | "dy">,
): { opacity: number; x: number; y: number } | null {
  if (elapsed >= SYMBOL_RISE_MS) return null;
  const p = easeOut(Math.max(0, elapsed) / SYMBOL_RISE_MS);
  return { opacity: 1 - p, x: layout.dx * p, y: layout.dy * p };
}

export const SYMBOL_COLOR = "#ffc214";

/** Symbols drawn, by text and size (a few texts per species; dropped all at once when full). */
const symbolImages = new Map<string, TextImage>();

/** A symbol's text drawn into an image, laid out like the text symbol (see textImage). */
export async function typingSymbolImage(
  text: string,
  fontSize: number,
  family: string,
  pixelRatio: number,
): Promise<TextImage | null> {
  const key = `${text}|${fontSize}|${family}|${pixelRatio}`;
  const known = symbolImages.get(key);
  if (known) return known;
  // emoji ink may reach past the advance
  const style = { fontSize, family, weight: 700, lineHeight: 1.35, fill: SYMBOL_COLOR, padEm: 0.15 };
  const image = await drawTextImage(text, style, pixelRatio);
  if (!image) return null;
  if (symbolImages.size >= 32) symbolImages.clear();
  symbolImages.set(key, image);
  return image;
}
