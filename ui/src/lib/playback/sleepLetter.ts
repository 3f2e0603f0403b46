// The sleep overlay's "Z", drawn once into an image. A stroked text letter is outlined again on
// every repaint of the float; an image of it is only copied, which is several times cheaper for
// the web view while the pet sleeps.

export interface SleepLetterImage {
  url: string;
  /** Size of the letter's own box (line height 1, the advance width), in CSS pixels. */
  width: number;
  height: number;
  /** Room drawn around the box for the stroke, in CSS pixels on each side. */
  pad: number;
}

export const SLEEP_Z_FILL = "#8ac9ff";
export const SLEEP_Z_STROKE = "#fff";
/** Stroke width in em, as `-webkit-text-stroke` draws it (centred on the outline). */
export const SLEEP_Z_STROKE_EM = 0.012;

/** The last letter drawn (one size at a time: a wheel-scaled pet keeps no trail of sizes). */
let drawn: { key: string; image: SleepLetterImage } | null = null;

/**
 * Draws "Z" in `family` (bold) at `fontSize` into an image that lays out like the text letter:
 * the box is the advance width by one line height, the baseline where a one-line-high line box
 * puts it. Null when the page cannot draw (no canvas), in which case the text letter stays.
 */
export async function sleepLetterImage(
  fontSize: number,
  family: string,
  pixelRatio: number,
): Promise<SleepLetterImage | null> {
  const key = `${fontSize}|${family}|${pixelRatio}`;
  if (drawn?.key === key) return drawn.image;
  const font = `700 ${fontSize}px ${family}`;
  try {
    await document.fonts?.load(font, "Z");
  } catch {
    // the fallback font then draws it, as it would the text
  }
  const canvas = document.createElement("canvas");
  const ctx = canvas.getContext("2d");
  if (!ctx) return null;
  ctx.font = font;
  const m = ctx.measureText("Z");
  const ascent = m.fontBoundingBoxAscent ?? fontSize * 0.8;
  const descent = m.fontBoundingBoxDescent ?? fontSize * 0.2;
  const width = m.width;
  const height = fontSize;
  const stroke = SLEEP_Z_STROKE_EM * fontSize;
  const pad = Math.ceil(stroke) + 2;
  const ratio = pixelRatio > 0 ? pixelRatio : 1;
  canvas.width = Math.ceil((width + 2 * pad) * ratio);
  canvas.height = Math.ceil((height + 2 * pad) * ratio);
  ctx.scale(ratio, ratio);
  ctx.font = font;
  const baseline = pad + (height - (ascent + descent)) / 2 + ascent;
  ctx.fillStyle = SLEEP_Z_FILL;
  ctx.fillText("Z", pad, baseline);
  ctx.strokeStyle = SLEEP_Z_STROKE;
  ctx.lineWidth = stroke;
  ctx.strokeText("Z", pad, baseline);
  const image = { url: canvas.toDataURL("image/png"), width, height, pad };
  drawn = { key, image };
  return image;
}
