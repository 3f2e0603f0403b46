// Drawing the overlay and building the crop on 2D canvases.
import type { PixelRect } from "@/features/screenshot/api";
import {
  arrowHead,
  cornerRadius,
  cropSize,
  mosaicSize,
  normalizeRect,
  outlineWidth,
  type Annotation,
  type Point,
} from "./geometry";

export const SELECTION_COLOR = "#4edfa6";
export const DIM = "rgba(0, 0, 0, 0.46)";

type Ctx = CanvasRenderingContext2D;
type Source = CanvasImageSource & { width: number; height: number };

function shifted(p: Point, offset: Point): Point {
  return { x: p.x + offset.x, y: p.y + offset.y };
}

function roundedRect(ctx: Ctx, box: PixelRect): void {
  const r = Math.max(0, cornerRadius(box));
  ctx.beginPath();
  ctx.moveTo(box.x + r, box.y);
  ctx.arcTo(box.x + box.width, box.y, box.x + box.width, box.y + box.height, r);
  ctx.arcTo(box.x + box.width, box.y + box.height, box.x, box.y + box.height, r);
  ctx.arcTo(box.x, box.y + box.height, box.x, box.y, r);
  ctx.arcTo(box.x, box.y, box.x + box.width, box.y, r);
  ctx.closePath();
}

/** One annotation, drawn with `offset` added to its points (0,0 on the overlay, −selection in the crop). */
export function drawAnnotation(ctx: Ctx, a: Annotation, offset: Point, image: Source): void {
  const start = shifted(a.start, offset);
  const end = shifted(a.end, offset);
  const box = normalizeRect(start, end);
  ctx.save();
  if (a.tool === "mosaic") {
    const region = normalizeRect(a.start, a.end);
    const [w, h] = mosaicSize(region);
    const small = document.createElement("canvas");
    small.width = w;
    small.height = h;
    const sctx = small.getContext("2d");
    if (sctx && region.width > 0 && region.height > 0) {
      sctx.drawImage(image, region.x, region.y, region.width, region.height, 0, 0, w, h);
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(small, 0, 0, w, h, box.x, box.y, box.width, box.height);
    }
    ctx.restore();
    return;
  }
  ctx.strokeStyle = a.color;
  ctx.lineWidth = a.width;
  ctx.lineJoin = "round";
  if (a.tool === "rect") {
    roundedRect(ctx, box);
    ctx.stroke();
  } else if (a.tool === "oval") {
    ctx.beginPath();
    ctx.ellipse(box.x + box.width / 2, box.y + box.height / 2, box.width / 2, box.height / 2, 0, 0, Math.PI * 2);
    ctx.stroke();
  } else {
    ctx.lineCap = "round";
    const [left, right] = arrowHead(start, end, a.width);
    ctx.beginPath();
    ctx.moveTo(start.x, start.y);
    ctx.lineTo(end.x, end.y);
    ctx.moveTo(end.x, end.y);
    ctx.lineTo(left.x, left.y);
    ctx.moveTo(end.x, end.y);
    ctx.lineTo(right.x, right.y);
    ctx.stroke();
  }
  ctx.restore();
}

export function drawOverlay(
  ctx: Ctx,
  image: Source,
  selection: PixelRect | null,
  annotations: readonly Annotation[],
  drawing: Annotation | null,
  scaleFactor: number | undefined,
): void {
  const { width, height } = ctx.canvas;
  ctx.clearRect(0, 0, width, height);
  ctx.drawImage(image, 0, 0);
  ctx.fillStyle = DIM;
  ctx.fillRect(0, 0, width, height);
  if (!selection) return;
  ctx.save();
  ctx.beginPath();
  ctx.rect(selection.x, selection.y, selection.width, selection.height);
  ctx.clip();
  ctx.drawImage(image, 0, 0);
  for (const a of annotations) drawAnnotation(ctx, a, { x: 0, y: 0 }, image);
  if (drawing) drawAnnotation(ctx, drawing, { x: 0, y: 0 }, image);
  ctx.restore();
  ctx.strokeStyle = SELECTION_COLOR;
  ctx.lineWidth = outlineWidth(scaleFactor);
  ctx.strokeRect(selection.x, selection.y, selection.width, selection.height);
}

/** The selection with its finished annotations, as a PNG data URL. */
export function buildCrop(image: Source, selection: PixelRect, annotations: readonly Annotation[]): string {
  const [w, h] = cropSize(selection);
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d");
  if (!ctx) return "";
  ctx.drawImage(image, selection.x, selection.y, selection.width, selection.height, 0, 0, w, h);
  const offset = { x: -selection.x, y: -selection.y };
  for (const a of annotations) drawAnnotation(ctx, a, offset, image);
  return canvas.toDataURL("image/png");
}
