// Decoded frames by URL. Clips keep their decodes until a clip start trims the cache to the
// clips still needed, so memory stays bounded by about two clips.
import type { PlayableClip } from "./clips";

export type FrameDecoder = (url: string) => Promise<HTMLImageElement>;

/** Decodes through an image element; retried once without cross-origin mode. */
export const decodeImage: FrameDecoder = async (url) => {
  const attempt = async (crossOrigin: boolean) => {
    const img = new Image();
    img.decoding = "async";
    if (crossOrigin) img.crossOrigin = "anonymous";
    img.src = url;
    await img.decode();
    return img;
  };
  try {
    return await attempt(true);
  } catch {
    return attempt(false);
  }
};

export class FrameCache {
  private readonly entries = new Map<string, Promise<HTMLImageElement>>();

  constructor(private readonly decode: FrameDecoder = decodeImage) {}

  load(clip: Pick<PlayableClip, "frames">): Promise<HTMLImageElement[]> {
    return Promise.all(clip.frames.map((url) => this.frame(url)));
  }

  private frame(url: string): Promise<HTMLImageElement> {
    const known = this.entries.get(url);
    if (known) return known;
    const pending = this.decode(url);
    this.entries.set(url, pending);
    pending.catch(() => {
      if (this.entries.get(url) === pending) this.entries.delete(url);
    });
    return pending;
  }

  retain(clips: ReadonlyArray<Pick<PlayableClip, "frames"> | null | undefined>): void {
    const keep = new Set<string>();
    for (const clip of clips) for (const url of clip?.frames ?? []) keep.add(url);
    for (const url of [...this.entries.keys()]) if (!keep.has(url)) this.entries.delete(url);
  }

  clear(): void {
    this.entries.clear();
  }

  get size(): number {
    return this.entries.size;
  }
}
