import { describe, expect, it } from "vitest";
import {
  arrowHead,
  containsPoint,
  cropSize,
  isUsableSelection,
  keepsAnnotation,
  mosaicSize,
  normalizeRect,
  outlineWidth,
  screenshotFileName,
  strokeInImagePixels,
  toImagePoint,
  toolbarPosition,
  type Annotation,
} from "./geometry";

describe("selection", () => {
  it("maps the pointer into image pixels of a surface shown at half size", () => {
    const box = { left: 10, top: 20, width: 960, height: 540, pixelWidth: 1920, pixelHeight: 1080 };
    expect(toImagePoint(10, 20, box)).toEqual({ x: 0, y: 0 });
    expect(toImagePoint(490, 290, box)).toEqual({ x: 960, y: 540 });
  });

  it("normalises a drag in any direction and keeps 8 × 8, drops 7 × 40", () => {
    expect(normalizeRect({ x: 50, y: 10 }, { x: 20, y: 40 })).toEqual({ x: 20, y: 10, width: 30, height: 30 });
    expect(isUsableSelection(normalizeRect({ x: 0, y: 0 }, { x: 7, y: 40 }))).toBe(false);
    expect(isUsableSelection(normalizeRect({ x: 8, y: 8 }, { x: 0, y: 0 }))).toBe(true);
    expect(isUsableSelection(null)).toBe(false);
  });

  it("counts the edges as inside", () => {
    const r = { x: 10, y: 10, width: 20, height: 20 };
    expect([containsPoint(r, { x: 10, y: 30 }), containsPoint(r, { x: 30.1, y: 20 })]).toEqual([true, false]);
  });
});

describe("annotations", () => {
  const at = (dx: number): Annotation => ({
    tool: "rect",
    start: { x: 0, y: 0 },
    end: { x: dx, y: 0 },
    color: "#fff",
    width: 4,
  });

  it("keeps a drag of more than 6 px only", () => {
    expect([keepsAnnotation(at(0)), keepsAnnotation(at(6)), keepsAnnotation(at(7))]).toEqual([false, false, true]);
  });

  it("strokes in image pixels and outlines at least 2 px", () => {
    expect(strokeInImagePixels(4, 2)).toBe(8);
    expect(strokeInImagePixels(4, undefined)).toBe(4);
    expect([outlineWidth(2), outlineWidth(1), outlineWidth(undefined), outlineWidth(3)]).toEqual([2, 2, 2, 3]);
  });

  it("draws the arrow head 30° off the shaft, at least 12 long", () => {
    const [a, b] = arrowHead({ x: 0, y: 0 }, { x: 100, y: 0 }, 2);
    expect(a.x).toBeCloseTo(100 - 12 * Math.cos(Math.PI / 6));
    expect(a.y).toBeCloseTo(12 * Math.sin(Math.PI / 6));
    expect(b.y).toBeCloseTo(-12 * Math.sin(Math.PI / 6));
    expect(arrowHead({ x: 0, y: 0 }, { x: 0, y: 100 }, 5)[0].y).toBeCloseTo(100 - 20 * Math.cos(Math.PI / 6));
  });

  it("shrinks a mosaic to blocks of about 12 px", () => {
    expect(mosaicSize({ x: 0, y: 0, width: 30, height: 30 })).toEqual([3, 3]);
    expect(mosaicSize({ x: 0, y: 0, width: 5, height: 5 })).toEqual([1, 1]);
    expect(cropSize({ x: 0, y: 0, width: 0.2, height: 10.5 })).toEqual([1, 11]);
  });
});

describe("toolbar placement", () => {
  const image = { width: 2880, height: 1800 };
  it("follows the selection, within the window", () => {
    expect(toolbarPosition({ x: 1440, y: 0, width: 100, height: 900 }, image, { width: 1440, height: 900 })).toEqual({
      left: 720,
      top: 460,
    });
    expect(toolbarPosition({ x: 2800, y: 0, width: 80, height: 1800 }, image, { width: 1440, height: 900 })).toEqual({
      left: 720,
      top: 842,
    });
    expect(toolbarPosition({ x: 10, y: 10, width: 80, height: 80 }, image, { width: 700, height: 900 }).left).toBe(12);
  });
});

describe("file name", () => {
  it("puts the local date and time behind the fallback without its extension", () => {
    const when = new Date(2026, 0, 5, 7, 8, 9);
    expect(screenshotFileName("Tovalin-screenshot.png", when)).toBe("Tovalin-screenshot-20260105-070809.png");
    expect(screenshotFileName("Bild.PNG", when)).toBe("Bild-20260105-070809.png");
    expect(screenshotFileName("shot", when)).toBe("shot-20260105-070809.png");
  });
});
