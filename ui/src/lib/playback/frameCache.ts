// Decoded frames by URL. Owners trim the cache to the clips they still need (`retain`), so
// memory stays bounded by what is on show.

/** A clip as far as the cache sees it: its frame URLs in playing order. */
export interface ClipFrames {
  frames: readonly string[];
}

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

  load(clip: ClipFrames): Promise<HTMLImageElement[]> {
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

  retain(clips: ReadonlyArray<ClipFrames | null | undefined>): void {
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
