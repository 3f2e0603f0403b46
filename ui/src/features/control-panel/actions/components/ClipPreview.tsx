// The looping preview of an installed clip: its frames decoded through a frame cache and drawn on
// a canvas of the clip's size at its fps, scaled to fit the box. sleep_loop adds the sleep
// letters over the frame's visible box, typing one rising symbol per loop, and hide_seek with
// nine frames plays the miniature game instead. Nothing runs while `live` is false.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { HIDE_SEEK_CLIP_KEY, HIDE_SEEK_FRAME_COUNT, SLEEP_LOOP, TYPING_CLIP_KEY } from "@/lib/clipKeys";
import { FrameCache } from "@/lib/playback/frameCache";
import { drawnLetterStyle, sleepLetterImage, type SleepLetterImage } from "@/lib/playback/sleepLetter";
import {
  DEFAULT_SLEEP_SYMBOL_AREA,
  sleepLetterAt,
  sleepOverlayLayout,
  SLEEP_Z_STEP_MS,
  type SleepOverlayLayout,
} from "@/lib/playback/sleepOverlay";
import { LoopTimeline } from "@/lib/playback/timeline";
import { typingSymbolLayout, type TypingSymbol } from "@/lib/playback/typingSymbols";
import { imageRgba, opaqueBounds } from "@/lib/playback/visibleBox";
import { browserClock, browserScheduler } from "@/lib/time";
import type { Rect } from "@/types";
import { nextPreviewSymbols, type PreviewClip } from "@/features/control-panel/actions/utils/actions";
import { HideSeekPreview } from "./HideSeekPreview";

/** The preview's box (CSS pixels); the clip is scaled to fit it and centred. */
export const PREVIEW_BOX = 240;

export const DECODE_FAILED = "[webp-preview] failed to decode frames";

type Decoded = { clip: PreviewClip; images: HTMLImageElement[] } | { clip: PreviewClip; failed: true };

/** Decodes the clip's frames; the cache keeps only the clip on show. */
function useDecoded(clip: PreviewClip): Decoded | null {
  const cache = useRef<FrameCache | null>(null);
  cache.current ??= new FrameCache();
  const [decoded, setDecoded] = useState<Decoded | null>(null);
  useEffect(() => {
    const frames = cache.current!;
    frames.retain([clip]);
    let current = true;
    frames.load(clip).then(
      (images) => current && setDecoded({ clip, images }),
      () => {
        console.warn(DECODE_FAILED);
        if (current) setDecoded({ clip, failed: true });
      },
    );
    return () => {
      current = false;
    };
  }, [clip]);
  useEffect(() => () => cache.current?.clear(), []);
  return decoded?.clip === clip ? decoded : null;
}

const pixelBoxes = new WeakMap<HTMLImageElement, Rect | null>();

/** The image's visible box (alpha ≥ 32) in its own pixels; null when unreadable or empty. */
function visibleBoxOf(image: HTMLImageElement): Rect | null {
  if (pixelBoxes.has(image)) return pixelBoxes.get(image) ?? null;
  const rgba = imageRgba(image);
  const box = rgba ? opaqueBounds(rgba.width, rgba.height, rgba.data) : null;
  pixelBoxes.set(image, box);
  return box;
}

export function ClipPreview({ clip, live, species }: { clip: PreviewClip; live: boolean; species?: string }) {
  const decoded = useDecoded(clip);
  if (!decoded || "failed" in decoded) {
    return <div className="control-panel-actions-preview-box is-empty" data-preview={clip.key} />;
  }
  if (clip.key === HIDE_SEEK_CLIP_KEY && decoded.images.length === HIDE_SEEK_FRAME_COUNT) {
    return <HideSeekPreview images={decoded.images} live={live} box={PREVIEW_BOX} />;
  }
  return <LoopingClip clip={clip} images={decoded.images} live={live} species={species} />;
}

function LoopingClip({
  clip,
  images,
  live,
  species,
}: {
  clip: PreviewClip;
  images: HTMLImageElement[];
  live: boolean;
  species?: string;
}) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const width = clip.width || images[0].naturalWidth || PREVIEW_BOX;
  const height = clip.height || images[0].naturalHeight || PREVIEW_BOX;
  const scale = Math.min(PREVIEW_BOX / width, PREVIEW_BOX / height);
  const shown = { width: width * scale, height: height * scale };
  const [visible, setVisible] = useState<Rect | null>(null);
  const [symbols, setSymbols] = useState<TypingSymbol[]>([]);
  const sleeping = clip.key === SLEEP_LOOP;
  const letters = useMemo(
    () =>
      visible
        ? sleepOverlayLayout({ width: shown.width, height: shown.height }, DEFAULT_SLEEP_SYMBOL_AREA, visible)
        : null,
    [shown.width, shown.height, visible],
  );
  const typing = clip.key === TYPING_CLIP_KEY;

  useEffect(() => {
    setSymbols([]);
    setVisible(null);
  }, [clip]);

  useEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx || !live) return;
    const timeline = new LoopTimeline(images.length, clip.fps, browserClock.now());
    let last = -1;
    let firstDrawnAt: number | null = null;
    let nextId = 0;
    let timer: number | undefined;
    const step = () => {
      const now = browserClock.now();
      const { index } = timeline.tick(now);
      if (index !== last) {
        const image = images[index];
        ctx.clearRect(0, 0, canvas.width, canvas.height);
        ctx.drawImage(image, 0, 0, canvas.width, canvas.height);
        canvas.dataset.frame = String(index);
        canvas.dataset.draws = String(Number(canvas.dataset.draws ?? "0") + 1);
        if (typing && firstDrawnAt !== null && index < last) {
          const since = now - firstDrawnAt;
          setSymbols((s) => nextPreviewSymbols(s, nextId++, species, since, Math.random));
        }
        if (firstDrawnAt === null) firstDrawnAt = now;
        if (sleeping) {
          const b = visibleBoxOf(image);
          const sx = (canvas.width / image.naturalWidth) * scale;
          const sy = (canvas.height / image.naturalHeight) * scale;
          const rect = b ? { x: b.x * sx, y: b.y * sy, width: b.width * sx, height: b.height * sy } : null;
          setVisible((prev) => (JSON.stringify(prev) === JSON.stringify(rect) ? prev : rect));
        }
        last = index;
      }
      const frameMs = 1000 / clip.fps;
      const wait = frameMs - ((now - timeline.startedAt) % frameMs);
      timer = browserScheduler.setTimeout(step, Math.max(1, wait));
    };
    step();
    return () => browserScheduler.clearTimeout(timer);
  }, [clip, images, live, scale, sleeping, typing, species]);

  return (
    <div className="control-panel-actions-preview-box" data-preview={clip.key}>
      <div className="control-panel-actions-preview-stage" style={{ width: shown.width, height: shown.height }}>
        <canvas
          ref={canvasRef}
          className="control-panel-actions-canvas"
          width={width}
          height={height}
          style={{ width: shown.width, height: shown.height }}
        />
        {sleeping && letters && <SleepLetters layout={letters} live={live} />}
        {typing && symbols.length > 0 && <RisingSymbols symbols={symbols} box={shown} />}
      </div>
    </div>
  );
}

/** The sleep "Z" letters, floating from the moment they are first shown (the first after 400 ms). */
function SleepLetters({ layout, live }: { layout: SleepOverlayLayout; live: boolean }) {
  const refs = useRef<Array<HTMLElement | null>>([]);
  const shownAt = useRef<number | null>(null);
  const [letter, setLetter] = useState<SleepLetterImage | null>(null);
  const holder = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    let current = true;
    const family =
      (holder.current && getComputedStyle(holder.current).getPropertyValue("--font-ui").trim()) || "sans-serif";
    sleepLetterImage(layout.fontSize, family, window.devicePixelRatio || 1)
      .then((image) => current && setLetter(image))
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [layout.fontSize]);
  useLayoutEffect(() => {
    shownAt.current ??= browserClock.now();
    const move = () => {
      const elapsed = browserClock.now() - (shownAt.current ?? 0);
      refs.current.forEach((el, i) => {
        if (!el) return;
        const s = sleepLetterAt(elapsed, layout.delays[i] ?? 0, layout.dx, layout.dy);
        el.style.opacity = String(s.opacity);
        el.style.transform = s.transform;
      });
    };
    move();
    if (!live) return;
    const id = browserScheduler.setInterval(move, SLEEP_Z_STEP_MS);
    return () => browserScheduler.clearInterval(id);
  }, [layout, live, letter]);
  return (
    <div ref={holder} className="control-panel-actions-overlay" data-sleep-letters="">
      {layout.delays.map((_, i) =>
        letter ? (
          <img
            key={i}
            ref={(el) => void (refs.current[i] = el)}
            className="control-panel-actions-z is-drawn"
            alt=""
            draggable={false}
            src={letter.url}
            style={drawnLetterStyle(letter, layout.left, layout.top)}
          />
        ) : (
          <span
            key={i}
            ref={(el) => void (refs.current[i] = el)}
            className="control-panel-actions-z"
            style={{ left: layout.left, top: layout.top, fontSize: layout.fontSize }}
          >
            Z
          </span>
        ),
      )}
    </div>
  );
}

function RisingSymbols({ symbols, box }: { symbols: TypingSymbol[]; box: { width: number; height: number } }) {
  const layouts = useMemo(() => symbols.map((s) => [s, typingSymbolLayout(box, s)] as const), [symbols, box]);
  return (
    <div className="control-panel-actions-overlay" data-typing-symbols="">
      {layouts.map(([symbol, l]) => (
        <span
          key={symbol.id}
          className="control-panel-actions-symbol"
          style={
            {
              left: l.left,
              top: l.top,
              fontSize: l.fontSize,
              width: l.width,
              height: l.height,
              "--dx": `${l.dx}px`,
              "--dy": `${l.dy}px`,
            } as CSSProperties
          }
        >
          {symbol.text}
        </span>
      ))}
    </div>
  );
}
