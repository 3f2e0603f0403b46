// Text drawn once into an image (the sleep letter, the typing symbols): an image is only copied
// where the text would be outlined and painted again on every repaint, which costs the web view
// several times more; and the window's sprite layer draws images, not text.
import type { Rect } from "@/types";

export interface TextImage {
  url: string;
  /** Size of the text's own box (the advance width by one line height), in CSS pixels. */
  width: number;
  height: number;
  /** Room drawn around the box (for a stroke, for ink past the advance), in CSS pixels on each side. */
  pad: number;
}

export interface TextImageStyle {
  fontSize: number;
  family: string;
  /** CSS font weight. */
  weight: number;
  /** In em. */
  lineHeight: number;
  fill: string;
  /** An outline centred on the glyphs' edges, as `-webkit-text-stroke` draws it. */
  stroke?: { color: string; widthEm: number };
  /** Extra room around the box, in em. */
  padEm?: number;
}

let canDraw: boolean | null = null;

/** Whether this page can draw text into images at all (a 2D canvas). */
export function canDrawTextImages(): boolean {
  canDraw ??= document.createElement("canvas").getContext("2d") !== null;
  return canDraw;
}

/**
 * Draws `text` in `style` into an image that lays out like the text itself: the box is the
 * advance width by one line height, the baseline where a line box of that height puts it. Null
 * when the page cannot draw (no canvas), in which case the text stays.
 */
export async function drawTextImage(
  text: string,
  style: TextImageStyle,
  pixelRatio: number,
): Promise<TextImage | null> {
  const { fontSize } = style;
  const font = `${style.weight} ${fontSize}px ${style.family}`;
  try {
    await document.fonts?.load(font, text);
  } catch {
    // the fallback font then draws it, as it would the text
  }
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.font = font;
  const m = ctx.measureText(text);
  const ascent = m.fontBoundingBoxAscent ?? fontSize * 0.8;
  const descent = m.fontBoundingBoxDescent ?? fontSize * 0.2;
  const width = m.width;
  const height = fontSize * style.lineHeight;
  const stroke = style.stroke ? style.stroke.widthEm * fontSize : 0;
  const pad = Math.ceil(stroke + (style.padEm ?? 0) * fontSize) + 2;
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  canvas.width = Math.ceil((width + 2 * pad) * ratio);
  canvas.height = Math.ceil((height + 2 * pad) * ratio);
  ctx.scale(ratio, ratio);
  ctx.font = font;
  const baseline = pad + (height - (ascent + descent)) / 2 + ascent;
  ctx.fillStyle = style.fill;
  ctx.fillText(text, pad, baseline);
  if (style.stroke) {
    ctx.strokeStyle = style.stroke.color;
    ctx.lineWidth = stroke;
    ctx.strokeText(text, pad, baseline);
  }
  return { url: canvas.toDataURL("image/png"), width, height, pad };
}

/**
 * Where `image` shows when the text's box has its top left corner at (`x`, `y`) and is scaled
 * by `scale` about that corner: the box with its room around it.
 */
export function textImageRect(
  image: Pick<TextImage, "width" | "height" | "pad">,
  x: number,
  y: number,
  scale = 1,
): Rect {
  return {
    x: x - image.pad * scale,
    y: y - image.pad * scale,
    width: (image.width + 2 * image.pad) * scale,
    height: (image.height + 2 * image.pad) * scale,
  };
}
