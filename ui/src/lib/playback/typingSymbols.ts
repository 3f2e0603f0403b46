// The typing companion's floating symbols: the species' symbol set, one symbol per pulse and
// where each rises (the pet page and the actions tab's preview show the same symbols).
import type { Rect } from "@/types";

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
