// `FrameHolder`: shows one frame of the pet and answers the alpha questions about it (is a
// client point on the pet, where are its visible pixels). A frame is shown by putting its own
// decoded image element in the sprite's frame holder, fitted into the box: swapping decoded
// images costs the web view less than drawing them into a visible canvas. A frame's pixels are
// read once, on a scratch canvas kept off the page; while the pointer is near, the window takes
// it only over the frame's opaque pixels (`hitRegion`).
//
// In a window with a native sprite layer the frame element leaves the holder (the view then
// has nothing to lay out or paint per frame) and the layer draws the frame instead: it is told
// the frame and its place in the window once per change (`SpriteLayerSink`), along with the
// frames still in use when those change, and the sprites that follow the frame (the sleep
// letters, the typing symbols: images the page drew once, handed over once) in the same
// message, so that both change in one draw. Where the page has to draw such sprites itself (it
// cannot draw text into images), it draws the frame too, so that both change in one update of
// the view: the layer would show a new frame before the view had moved its sprites.
import type { Rect } from "@/types";
import { imageRgba } from "@/lib/playback/visibleBox";
import { fitFrame, type Size } from "./geometry";
import { framePixels, hitRegionIn, isOpaqueAt, visibleRectIn, type FramePixels } from "./pixels";

/** Pixels are read once per image and kept with it (null when they cannot be read). */
const pixelCache = new WeakMap<CanvasImageSource, FramePixels | null>();

function readPixels(image: HTMLImageElement): FramePixels | null {
  if (pixelCache.has(image)) return pixelCache.get(image) ?? null;
  // A tainted or unreadable image counts as opaque everywhere it is drawn.
  const rgba = imageRgba(image);
  const pixels = rgba ? framePixels(rgba.width, rgba.height, rgba.data) : null;
  pixelCache.set(image, pixels);
  return pixels;
}

/** The window's native sprite layer: one message to it, never answered. */
export type SpriteLayerSink = (message: string) => void;

/** A sprite the layer draws over the frame: one of the page's images, in sprite box pixels. */
export interface OverlaySprite {
  image: string;
  rect: Rect;
  opacity: number;
}

/** Window pixels to the hundredth, opacity to the thousandth: what the eye can tell apart. */
const round = (v: number, k = 100) => Math.round(v * k) / k;

/** The images the layer keeps for later messages (as many as one message may hand over). */
const LAYER_IMAGES_KEPT = 16;
/** The page's images kept for the sprites to name. */
const IMAGES_DEFINED = 64;

/** What the native layer can draw: the application's own asset files. */
const NATIVE_FRAME = /^asset:\/\/localhost\//;

/** Puts `image` in the holder at `fit`; styles are written only when they change (a swap alone needs none). */
function placeFrame(holder: HTMLElement, image: HTMLImageElement, fit: Rect): void {
  const style = image.style;
  const place = [`${fit.x}px`, `${fit.y}px`, `${fit.width}px`, `${fit.height}px`];
  if (style.left !== place[0] || style.top !== place[1] || style.width !== place[2] || style.height !== place[3]) {
    image.className = "pet-frame";
    image.alt = "";
    image.draggable = false;
    [style.left, style.top, style.width, style.height] = place;
  }
  const shown = holder.firstElementChild;
  if (shown !== image || holder.childElementCount !== 1) {
    if (shown && holder.childElementCount === 1) holder.replaceChild(image, shown);
    else holder.replaceChildren(image);
  }
}

/** Runs `fn` once the view has drawn what the page holds now (two animation frames on). */
function afterViewUpdate(fn: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(fn));
}

export class FrameHolder {
  private holder: HTMLElement | null = null;
  private hidden = false;
  private pageDraws = false;
  // Back from drawing the frames itself: the layer waits until the view has shown a frame
  // without the page's own, so that the two never show different frames at once.
  private resuming = 0;
  private sent = JSON.stringify({ frame: null }); // the layer starts out showing nothing
  private keep: string[] | null = null;
  private sprites: OverlaySprite[] = [];
  // The page's images by id (data URLs), and what the layer was handed of them.
  private readonly images = new Map<string, string>();
  private readonly imagesSent = new Map<string, string>();
  private batching = 0;
  private readonly onResize = () => this.sync();
  private box: Size;
  private image: HTMLImageElement | null = null;
  private drawn: Rect = { x: 0, y: 0, width: 0, height: 0 };
  private pixels: FramePixels | null = null;
  private region: { image: HTMLImageElement; at: Rect; rects: number[] } | null = null;

  constructor(
    box: Size,
    private readonly layer: SpriteLayerSink | null = null,
  ) {
    this.box = box;
  }

  /** The element the frames are shown in (the sprite box's frame holder), or null. */
  attach(holder: HTMLElement | null): void {
    this.holder?.replaceChildren();
    if (this.layer && !this.holder && holder) window.addEventListener("resize", this.onResize);
    if (this.layer && this.holder && !holder) window.removeEventListener("resize", this.onResize);
    this.holder = holder;
    if (holder && this.image) this.show(this.image);
    else this.sync();
  }

  /** The frame is not shown while hidden (the hide-and-seek game draws the pet itself). */
  setHidden(hidden: boolean): void {
    this.hidden = hidden;
    this.sync();
  }

  /** The page draws the frames itself while it shows sprites of its own that follow them (see above). */
  setPageDraws(pageDraws: boolean): void {
    if (!this.layer || pageDraws === this.pageDraws) return;
    this.pageDraws = pageDraws;
    if (!pageDraws) {
      const resume = ++this.resuming;
      afterViewUpdate(() => {
        if (resume !== this.resuming) return;
        this.resuming = 0;
        this.sync();
      });
    } else {
      this.resuming = 0;
    }
    if (this.image) this.show(this.image);
    else this.sync();
  }

  /** Whether the window has a native sprite layer (which then draws the sprites too). */
  get layered(): boolean {
    return this.layer !== null;
  }

  /** An image sprites may name; handed to the layer with the first message that shows it. */
  defineImage(id: string, url: string): void {
    if (!this.layer) return;
    this.images.set(id, url);
    // a long session draws new sizes now and then: the images no sprite names go first
    if (this.images.size > IMAGES_DEFINED)
      for (const known of [...this.images.keys()])
        if (known !== id && !this.sprites.some((s) => s.image === known)) {
          this.images.delete(known);
          this.imagesSent.delete(known);
        }
  }

  /** The sprites over the frame, in sprite box pixels (none: an empty list). */
  setSprites(sprites: OverlaySprite[]): void {
    if (!this.layer || (sprites.length === 0 && this.sprites.length === 0)) return;
    this.sprites = sprites;
    this.sync();
  }

  /** Runs `fn`; what it changes reaches the layer in one message, after it. */
  batch(fn: () => void): void {
    this.batching++;
    try {
      fn();
    } finally {
      this.batching--;
    }
    this.sync();
  }

  /** The frames still in use (the clips on show and next); the layer may forget the others. */
  retain(urls: string[]): void {
    if (this.layer) this.keep = urls;
  }

  setBox(box: Size): void {
    if (box.width === this.box.width && box.height === this.box.height) return;
    this.box = box;
    if (this.image) this.show(this.image);
  }

  /**
   * Shows `image` scaled uniformly to fit the box, centred horizontally and touching its bottom
   * edge. False when there is no holder or the image has no natural size.
   */
  show(image: HTMLImageElement): boolean {
    const holder = this.holder;
    if (!holder || !image.naturalWidth || !image.naturalHeight) return false;
    const fit = fitFrame(this.box, { width: image.naturalWidth, height: image.naturalHeight });
    if (this.native(image)) {
      // the view draws nothing of it: no element to lay out or paint; the holder names the
      // frame and its place instead (what the layer was told, for readers of the page)
      if (holder.firstChild) holder.replaceChildren();
      holder.dataset.frame = image.src;
      holder.dataset.at = `${fit.x} ${fit.y} ${fit.width} ${fit.height}`;
    } else {
      if (holder.dataset.frame !== undefined) {
        delete holder.dataset.frame;
        delete holder.dataset.at;
      }
      placeFrame(holder, image, fit);
    }
    this.drawn = fit;
    if (this.image !== image) {
      this.image = image;
      this.pixels = readPixels(image);
    }
    this.sync();
    return true;
  }

  clear(): void {
    this.image = null;
    this.region = null;
    this.pixels = null;
    this.drawn = { x: 0, y: 0, width: 0, height: 0 };
    this.holder?.replaceChildren();
    if (this.holder) {
      delete this.holder.dataset.frame;
      delete this.holder.dataset.at;
    }
    this.sync();
  }

  hasImage(): boolean {
    return this.image !== null;
  }

  isOpaqueAtClient(clientX: number, clientY: number): boolean {
    const holder = this.holder;
    if (!this.image || !holder) return false;
    const r = holder.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return false;
    // the holder may be laid out at another size than the box; map into box pixels
    const x = ((clientX - r.left) * this.box.width) / r.width;
    const y = ((clientY - r.top) * this.box.height) / r.height;
    return isOpaqueAt(this.drawn, this.natural(), this.pixels, x, y);
  }

  /**
   * Where the shown frame counts as opaque, as whole client pixels (x, y, width, height flat):
   * the region of the window that takes the pointer. The same array while neither the frame nor
   * its place changes; empty when nothing is shown.
   */
  hitRegion(): number[] {
    const holder = this.holder;
    if (!this.image || !holder) return [];
    const r = holder.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return [];
    const kx = r.width / this.box.width;
    const ky = r.height / this.box.height;
    const d = this.drawn;
    const at = { x: r.left + d.x * kx, y: r.top + d.y * ky, width: d.width * kx, height: d.height * ky };
    const last = this.region;
    if (
      last?.image === this.image &&
      last.at.x === at.x &&
      last.at.y === at.y &&
      last.at.width === at.width &&
      last.at.height === at.height
    )
      return last.rects;
    const rects = hitRegionIn(at, this.natural(), this.pixels);
    this.region = { image: this.image, at, rects };
    return rects;
  }

  visibleSpriteRect(): Rect | null {
    if (!this.image) return null;
    return visibleRectIn(this.drawn, this.natural(), this.pixels);
  }

  visibleClientRect(): Rect | null {
    const rect = this.visibleSpriteRect();
    if (!rect || !this.holder) return null;
    const r = this.holder.getBoundingClientRect();
    return { x: rect.x + r.left, y: rect.y + r.top, width: rect.width, height: rect.height };
  }

  dispose(): void {
    this.attach(null);
  }

  private native(image: HTMLImageElement): boolean {
    return this.layer !== null && !this.pageDraws && NATIVE_FRAME.test(image.src);
  }

  /**
   * Tells the layer what it shows now, when that changed: the frame and its place, or nothing,
   * and the visible sprites over it with the images of theirs it does not hold yet.
   */
  private sync(): void {
    if (!this.layer || this.resuming || this.batching) return;
    const holder = this.holder;
    const image = this.image;
    let shown: {
      frame: string | null;
      rect?: number[];
      sprites?: Array<{ image: string; rect: number[]; opacity: number }>;
    } = {
      frame: null,
    };
    const r = holder && !this.hidden ? holder.getBoundingClientRect() : null;
    if (r && r.width > 0 && r.height > 0) {
      const kx = r.width / this.box.width;
      const ky = r.height / this.box.height;
      const place = (d: Rect) => [r.left + d.x * kx, r.top + d.y * ky, d.width * kx, d.height * ky];
      if (image && this.native(image)) shown = { frame: image.src, rect: place(this.drawn) };
      const sprites = this.sprites
        .filter((s) => s.opacity > 0 && this.images.has(s.image))
        .map((s) => ({
          image: s.image,
          rect: place(s.rect).map((v) => round(v)),
          opacity: round(Math.min(1, s.opacity), 1000),
        }));
      if (sprites.length > 0) shown.sprites = sprites;
    }
    const images: Record<string, string> = {};
    for (const s of shown.sprites ?? []) {
      const url = this.images.get(s.image)!;
      if (this.imagesSent.get(s.image) !== url) images[s.image] = url;
    }
    const key = JSON.stringify(shown);
    const handOver = Object.keys(images).length > 0;
    if (key === this.sent && !handOver) return;
    this.sent = key;
    for (const [id, url] of Object.entries(images)) this.imagesSent.set(id, url);
    // the layer keeps as many images, and more only while the sprites on show name them
    if (this.imagesSent.size > LAYER_IMAGES_KEPT)
      for (const id of [...this.imagesSent.keys()])
        if (!shown.sprites?.some((s) => s.image === id)) this.imagesSent.delete(id);
    if (holder) {
      // for readers of the page: where the layer shows the sprites, in window pixels
      const at = shown.sprites?.map((s) => s.rect.join(" ")).join(";");
      if (at) holder.dataset.sprites = at;
      else if (holder.dataset.sprites !== undefined) delete holder.dataset.sprites;
    }
    const keep = this.keep;
    this.keep = null;
    this.layer(
      keep || handOver ? JSON.stringify({ ...shown, ...(keep && { keep }), ...(handOver && { images }) }) : key,
    );
  }

  private natural(): Size {
    return { width: this.image?.naturalWidth ?? 0, height: this.image?.naturalHeight ?? 0 };
  }
}
