// The hide-and-seek miniature: the nine frames peek in from the panel's edges in the game's
// shuffled order (shuffled anew every nine rounds), one round after another, drawn each
// animation frame while a frame moves and `live`.
import { useEffect, useRef } from "react";
import { shuffledOrder } from "@/lib/playback/hideSeekPlacement";
import { browserClock, browserScheduler } from "@/lib/time";
import {
  miniRound,
  miniShownShare,
  miniStillFor,
  MINI_ROUND_MS,
  type MiniRound,
} from "@/features/control-panel/actions/utils/actions";

export function HideSeekPreview({ images, live, box }: { images: HTMLImageElement[]; live: boolean; box: number }) {
  const ref = useRef<HTMLCanvasElement | null>(null);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx || !live) return;
    const panel = { x: 0, y: 0, width: canvas.width, height: canvas.height };
    const aspects = images.map((img) =>
      img.naturalWidth > 0 && img.naturalHeight > 0 ? img.naturalWidth / img.naturalHeight : 1,
    );
    let order: number[] = [];
    let round = 0;
    let startedAt = browserClock.now();
    let frame = 0;
    let current: MiniRound | null = null;
    let edge = -1;
    const begin = (now: number) => {
      if (round % images.length === 0) order = shuffledOrder(images.length, Math.random);
      frame = order[round % images.length];
      current = miniRound(panel, edge, aspects[frame], Math.random);
      edge = current.edge;
      round += 1;
      startedAt = now;
      canvas.dataset.round = String(round);
      canvas.dataset.edge = String(edge);
      canvas.dataset.edges = `${canvas.dataset.edges ?? ""}${edge}`;
    };
    let handle = 0;
    let timer: number | undefined;
    const draw = () => {
      const now = browserClock.now();
      if (!current || now - startedAt >= MINI_ROUND_MS) begin(now);
      const r = current!;
      const share = miniShownShare(now - startedAt);
      const x = r.hidden.x + (r.shown.x - r.hidden.x) * share;
      const y = r.hidden.y + (r.shown.y - r.hidden.y) * share;
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      // the box is rotated already for the side edges; the image is drawn upright, then turned
      const side = r.edge === 0 || r.edge === 1;
      const w = side ? r.height : r.width;
      const h = side ? r.width : r.height;
      ctx.save();
      ctx.translate(x + r.width / 2, y + r.height / 2);
      ctx.rotate((r.rotation * Math.PI) / 180);
      ctx.drawImage(images[frame], -w / 2, -h / 2, w, h);
      ctx.restore();
      canvas.dataset.draws = String(Number(canvas.dataset.draws ?? "0") + 1);
      // a frame standing still is drawn once; the loop sleeps until it moves again
      const still = miniStillFor(browserClock.now() - startedAt);
      if (still === null) handle = browserScheduler.requestFrame(draw);
      else timer = browserScheduler.setTimeout(draw, still);
    };
    handle = browserScheduler.requestFrame(draw);
    return () => {
      browserScheduler.cancelFrame(handle);
      browserScheduler.clearTimeout(timer);
    };
  }, [images, live]);
  return (
    <div className="control-panel-actions-preview-box" data-preview="hide_seek">
      <canvas
        ref={ref}
        className="control-panel-actions-canvas is-mini-game"
        width={box}
        height={box}
        data-mini-game=""
      />
    </div>
  );
}
