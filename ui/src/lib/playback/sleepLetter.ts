// The sleep overlay's "Z", drawn once into an image (see textImage).
import { drawTextImage, textImageRect, type TextImage } from "./textImage";

export type SleepLetterImage = TextImage;

export const SLEEP_Z_FILL = "#8ac9ff";
export const SLEEP_Z_STROKE = "#fff";
/** Stroke width in em, as `-webkit-text-stroke` draws it (centred on the outline). */
export const SLEEP_Z_STROKE_EM = 0.012;

/** The last letter drawn (one size at a time: a wheel-scaled pet keeps no trail of sizes). */
let drawn: { key: string; image: SleepLetterImage } | null = null;

/**
 * Draws "Z" in `family` (bold) at `fontSize`, laid out like the text letter (line height 1).
 * Null when the page cannot draw (no canvas), in which case the text letter stays.
 */
export async function sleepLetterImage(
  fontSize: number,
  family: string,
  pixelRatio: number,
): Promise<SleepLetterImage | null> {
  const key = `${fontSize}|${family}|${pixelRatio}`;
  if (drawn?.key === key) return drawn.image;
  const image = await drawTextImage(
    "Z",
    {
      fontSize,
      family,
      weight: 700,
      lineHeight: 1,
      fill: SLEEP_Z_FILL,
      stroke: { color: SLEEP_Z_STROKE, widthEm: SLEEP_Z_STROKE_EM },
    },
    pixelRatio,
  );
  if (image) drawn = { key, image };
  return image;
}

/**
 * Where a page element showing the drawn letter sits when the text letter's box would be at
 * (`left`, `top`): its stroke room around it, scaled about the same point as the text letter.
 */
export function drawnLetterStyle(letter: SleepLetterImage, left: number, top: number) {
  const r = textImageRect(letter, left, top);
  return {
    left: r.x,
    top: r.y,
    width: r.width,
    height: r.height,
    transformOrigin: `${letter.pad}px ${letter.pad}px`,
  };
}
