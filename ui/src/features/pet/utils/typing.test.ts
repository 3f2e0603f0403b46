import { describe, expect, it } from "vitest";
import {
  COMMON_SYMBOLS,
  emitSymbol,
  initialSymbolState,
  symbolSetFor,
  typingSymbolLayout,
  type TypingSymbol,
  type TypingSymbolState,
} from "@/lib/playback/typingSymbols";
import { nextTypingIndex } from "./typing";

const seq = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length];
};

function run(times: number[], species: string | undefined, random = seq(0)) {
  let state: TypingSymbolState = initialSymbolState();
  let shown: TypingSymbol[] = [];
  const emitted: boolean[] = [];
  for (const t of times) {
    const r = emitSymbol(state, shown, t, species, random);
    emitted.push(r !== null);
    if (r) ({ state, shown } = r);
  }
  return { state, shown, emitted };
}

describe("typing symbols", () => {
  it.each([
    ["cat", 10, "🐟"],
    ["dog", 10, "🦴"],
    ["bird", 9, "🧶"],
    [undefined, 9, "🧶"],
  ])("species %s draws from %i texts", (species, size, first) => {
    const set = symbolSetFor(species);
    expect(set).toHaveLength(size);
    expect(set[0]).toBe(first);
    expect(set.slice(-9)).toEqual([...COMMON_SYMBOLS]);
  });

  it("emits on every second pulse 100 ms apart and keeps at most 12", () => {
    const times = Array.from({ length: 30 }, (_, i) => i * 100);
    const { emitted, shown, state } = run(times, "cat");
    expect(emitted.slice(0, 6)).toEqual([true, false, true, false, true, false]);
    expect(shown).toHaveLength(12);
    expect(shown.map((s) => s.id)).toEqual(Array.from({ length: 12 }, (_, i) => i + 4));
    expect(state.nextId).toBe(15);
  });

  it("draws the first text at random and shapes drift and rise", () => {
    const { shown } = run([0], "dog", seq(0.99, 0.25, 0.5));
    expect(shown[0]).toEqual({ id: 1, text: "🌼", drift: -0.25, rise: 0.65 });
  });

  it("steps to the next text after 181 s and restarts the list", () => {
    const random = seq(0.95, 0.5, 0.5); // cat: the last entry, so the next wraps to the first
    const early = run([0, 200, 400], "cat", random);
    expect(early.shown.map((s) => s.text)).toEqual(["🌼", "🌼", "🌼"]);
    const r = emitSymbol(early.state, early.shown, 181_000, "cat", random)!;
    expect(r.shown).toHaveLength(1);
    expect(r.shown[0].text).toBe("🐟");
    expect(r.state.changedAt).toBe(181_000);
  });

  it("draws anew when the species changes", () => {
    const cat = run([0], "cat", seq(0));
    const r = emitSymbol(cat.state, cat.shown, 500, "dog", seq(0))!;
    expect(r.shown.map((s) => s.text)).toEqual(["🦴"]);
  });

  it.each([
    [-1, 3, 0],
    [0, 3, 1],
    [2, 3, 0],
    [-7, 3, 0],
    [4, 0, 0],
  ])("frame after %i of %i is %i", (index, count, next) => expect(nextTypingIndex(index, count)).toBe(next));

  it("places symbols in the typing area of the box", () => {
    const l = typingSymbolLayout({ width: 200, height: 100 }, { id: 1, text: "x", drift: 0.5, rise: 0.5 });
    expect(l.left).toBeCloseTo(200 * (0.05645273618331015 + 0.9007729362602621 * 0.5));
    expect(l.top).toBeCloseTo(100 * (0.02193459843002509 + 0.8346265201558241 * 0.85));
    expect(l.fontSize).toBeCloseTo(83.46265201558241 * 0.19);
    expect(l.width).toBeCloseTo(l.fontSize * 2);
    expect(l.dx).toBeCloseTo(0.5 * (0.9007729362602621 * 200) * 0.8);
    expect(l.dy).toBeCloseTo(-0.5 * 83.46265201558241);
  });
});
