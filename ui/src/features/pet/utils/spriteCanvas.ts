// `SpriteCanvas`: draws one frame into the pet's canvas and answers the alpha questions about it
// (is a client point on the pet, where are its visible pixels).
import type { Rect } from "@/types";
import { backingStoreSize, fitFrame, type Size } from "./geometry";
import { framePixels, isOpaqueAt, visibleRectIn, type FramePixels } from "./pixels";

export const DPR_REDRAW_DELAY_MS = 320;

/** Pixels are read once per image and kept with it (null when they cannot be read). */
const pixelCache = new WeakMap<CanvasImageSource, FramePixels | null>();

function readPixels(image: HTMLImageElement): FramePixels | null {
  if (pixelCache.has(image)) return pixelCache.get(image) ?? null;
  let pixels: FramePixels | null = null;
  try {
    const w = image.naturalWidth;
    const h = image.naturalHeight;
    const scratch = document.createElement("canvas");
    scratch.width = w;
    scratch.height = h;
    const ctx = scratch.getContext("2d", { willReadFrequently: true });
    if (ctx) {
      ctx.drawImage(image, 0, 0);
      pixels = framePixels(w, h, ctx.getImageData(0, 0, w, h).data);
    }
  } catch {
    pixels = null; // a tainted or unreadable image counts as opaque everywhere it is drawn
  }
  pixelCache.set(image, pixels);
  return pixels;
}

export class SpriteCanvas {
  private canvas: HTMLCanvasElement | null = null;
  private box: Size;
  private image: HTMLImageElement | null = null;
  private drawn: Rect = { x: 0, y: 0, width: 0, height: 0 };
  private pixels: FramePixels | null = null;
  private dprQuery: MediaQueryList | null = null;
  private dprTimer: number | undefined;

  constructor(box: Size) {
    this.box = box;
  }

  attach(canvas: HTMLCanvasElement | null): void {
    this.canvas = canvas;
    this.watchPixelRatio(canvas !== null);
    if (canvas && this.image) this.drawFrame(this.image);
  }

  setBox(box: Size): void {
    if (box.width === this.box.width && box.height === this.box.height) return;
    this.box = box;
    if (this.image) this.drawFrame(this.image);
  }

  drawFrame(image: HTMLImageElement): boolean {
    const canvas = this.canvas;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx || !image.naturalWidth || !image.naturalHeight) return false;
    const natural = { width: image.naturalWidth, height: image.naturalHeight };
    const store = backingStoreSize(this.box, natural, window.devicePixelRatio || 1);
    if (canvas.width !== store.width || canvas.height !== store.height) {
      canvas.width = store.width;
      canvas.height = store.height;
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const fit = fitFrame(this.box, natural);
    const sx = canvas.width / Math.max(1, this.box.width);
    const sy = canvas.height / Math.max(1, this.box.height);
    ctx.imageSmoothingEnabled = true;
    ctx.imageSmoothingQuality = "high";
    ctx.drawImage(image, fit.x * sx, fit.y * sy, fit.width * sx, fit.height * sy);
    this.drawn = fit;
    if (this.image !== image) {
      this.image = image;
      this.pixels = readPixels(image);
    }
    return true;
  }

  clear(): void {
    this.image = null;
    this.pixels = null;
    this.drawn = { x: 0, y: 0, width: 0, height: 0 };
    const canvas = this.canvas;
    canvas?.getContext("2d")?.clearRect(0, 0, canvas.width, canvas.height);
  }

  hasImage(): boolean {
    return this.image !== null;
  }

  isOpaqueAtClient(clientX: number, clientY: number): boolean {
    const canvas = this.canvas;
    if (!this.image || !canvas) return false;
    const r = canvas.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return false;
    // the canvas may be laid out at another size than the box; map into box pixels
    const x = ((clientX - r.left) * this.box.width) / r.width;
    const y = ((clientY - r.top) * this.box.height) / r.height;
    return isOpaqueAt(this.drawn, this.natural(), this.pixels, x, y);
  }

  visibleSpriteRect(): Rect | null {
    if (!this.image) return null;
    return visibleRectIn(this.drawn, this.natural(), this.pixels);
  }

  visibleClientRect(): Rect | null {
    const rect = this.visibleSpriteRect();
    if (!rect || !this.canvas) return null;
    const r = this.canvas.getBoundingClientRect();
    return { x: rect.x + r.left, y: rect.y + r.top, width: rect.width, height: rect.height };
  }

  dispose(): void {
    this.watchPixelRatio(false);
    this.canvas = null;
  }

  private natural(): Size {
    return { width: this.image?.naturalWidth ?? 0, height: this.image?.naturalHeight ?? 0 };
  }

  private readonly onPixelRatio = () => {
    this.watchPixelRatio(true); // the query matches one ratio only; renew it for the next change
    window.clearTimeout(this.dprTimer);
    this.dprTimer = window.setTimeout(() => {
      if (this.image) this.drawFrame(this.image);
    }, DPR_REDRAW_DELAY_MS);
  };

  private watchPixelRatio(on: boolean): void {
    this.dprQuery?.removeEventListener("change", this.onPixelRatio);
    this.dprQuery = null;
    if (!on) {
      window.clearTimeout(this.dprTimer);
      return;
    }
    if (typeof window.matchMedia !== "function") return;
    this.dprQuery = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    this.dprQuery.addEventListener("change", this.onPixelRatio);
  }
}
