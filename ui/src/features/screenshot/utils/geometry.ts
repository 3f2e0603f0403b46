// The overlay's arithmetic: pointer to image pixels, selections, annotations, the crop and the
// toolbar's place. Pure functions, so that the page only draws and calls.
import type { PixelRect } from "@/features/screenshot/api";

export interface Point {
  x: number;
  y: number;
}

export type Tool = "rect" | "oval" | "arrow" | "mosaic";

export interface Annotation {
  tool: Tool;
  start: Point;
  end: Point;
  color: string;
  width: number; // image pixels
}

export const MIN_SELECTION = 8;
export const MIN_ANNOTATION_DRAG = 6;
export const TOOLBAR_RESERVED_WIDTH = 720;

export interface SurfaceBox {
  left: number;
  top: number;
  width: number; // displayed size
  height: number;
  pixelWidth: number; // the drawing surface's own size
  pixelHeight: number;
}

/** A pointer position in image pixels. */
export function toImagePoint(clientX: number, clientY: number, box: SurfaceBox): Point {
  return {
    x: ((clientX - box.left) * box.pixelWidth) / (box.width || 1),
    y: ((clientY - box.top) * box.pixelHeight) / (box.height || 1),
  };
}

export function normalizeRect(a: Point, b: Point): PixelRect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

/** Edges count as inside. */
export function containsPoint(r: PixelRect, p: Point): boolean {
  return p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
}

export function isUsableSelection(r: PixelRect | null | undefined): r is PixelRect {
  return !!r && r.width >= MIN_SELECTION && r.height >= MIN_SELECTION;
}

export function keepsAnnotation(a: Annotation): boolean {
  return Math.hypot(a.end.x - a.start.x, a.end.y - a.start.y) > MIN_ANNOTATION_DRAG;
}

/** The slider's logical points as image pixels at the payload's scale (1 when missing). */
export function strokeInImagePixels(slider: number, scaleFactor: number | undefined): number {
  return slider * (scaleFactor || 1);
}

export function outlineWidth(scaleFactor: number | undefined): number {
  return Math.max(2, scaleFactor || 1);
}

export function cornerRadius(box: PixelRect): number {
  return Math.min(12, box.width / 4, box.height / 4);
}

/** The two ends of an arrow's head, 30° to either side of the shaft. */
export function arrowHead(start: Point, end: Point, width: number): [Point, Point] {
  const theta = Math.atan2(end.y - start.y, end.x - start.x);
  const length = Math.max(12, 4 * width);
  const side = (delta: number): Point => ({
    x: end.x - length * Math.cos(theta + delta),
    y: end.y - length * Math.sin(theta + delta),
  });
  return [side(-Math.PI / 6), side(Math.PI / 6)];
}

/** The small picture a mosaic region is shrunk to: blocks of about 12 image pixels. */
export function mosaicSize(region: PixelRect): [number, number] {
  return [Math.max(1, Math.round(region.width / 12)), Math.max(1, Math.round(region.height / 12))];
}

export function cropSize(selection: PixelRect): [number, number] {
  return [Math.max(1, Math.round(selection.width)), Math.max(1, Math.round(selection.height))];
}

export function toolbarPosition(
  selection: PixelRect,
  image: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(12, Math.min((selection.x / image.width) * view.width, view.width - TOOLBAR_RESERVED_WIDTH));
  const top = Math.min(((selection.y + selection.height) / image.height) * view.height + 10, view.height - 58);
  return { left, top };
}

const two = (n: number) => String(n).padStart(2, "0");

/** "<fallback without .png>-YYYYMMDD-HHMMSS.png" in local time. */
export function screenshotFileName(fallback: string, now: Date): string {
  const base = fallback.replace(/\.png$/i, "");
  const date = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`;
  const time = `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `${base}-${date}-${time}.png`;
}
