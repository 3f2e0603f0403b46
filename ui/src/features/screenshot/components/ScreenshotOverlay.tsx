// The screenshot overlay (route "/screenshot"): the frozen screen dimmed, a selection dragged
// over it, annotations inside the selection, and the finish (copy, save, pin or cancel).
import { useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { t } from "@/lib/i18n";
import {
  isScreenshotPayload,
  screenshotApi,
  type FinishScreenshotInput,
  type PixelRect,
  type ScreenshotAction,
  type ScreenshotPayload,
} from "@/features/screenshot/api";
import { buildCrop, drawOverlay } from "@/features/screenshot/utils/draw";
import {
  containsPoint,
  isUsableSelection,
  keepsAnnotation,
  normalizeRect,
  screenshotFileName,
  strokeInImagePixels,
  toImagePoint,
  toolbarPosition,
  type Annotation,
  type Point,
  type Tool,
} from "@/features/screenshot/utils/geometry";
import "./screenshot.css";

const READY_FALLBACK_MS = 100;

function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

export function ScreenshotOverlay() {
  const api = screenshotApi;
  const [payload, setPayload] = useState<ScreenshotPayload | null>(null);
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const [selection, setSelection] = useState<PixelRect | null>(null);
  const [tool, setTool] = useState<Tool>("rect");
  const [color, setColor] = useState("#4edfa6");
  const [width, setWidth] = useState(4);
  const [annotations, setAnnotations] = useState<Annotation[]>([]);
  const [drawing, setDrawing] = useState<Annotation | null>(null);
  const [hint, setHint] = useState(() => t("screenshot_hint_select"));
  const [finishing, setFinishing] = useState(false);
  const [view, setView] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));

  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const press = useRef<{ start: Point; mode: "select" | "annotate" } | null>(null);
  const generation = useRef(0);
  // The latest state, for handlers that outlive a render (keys, double clicks, async replies).
  const live = useRef({ payload, image, selection, annotations, finishing });
  live.current = { payload, image, selection, annotations, finishing };

  const reset = () => {
    setSelection(null);
    setAnnotations([]);
    setDrawing(null);
    press.current = null;
    setHint(t("screenshot_hint_select"));
  };

  // Receiving captures.
  useEffect(() => {
    let alive = true;
    api
      .getScreenshotPayload()
      .then((p) => {
        if (alive && isScreenshotPayload(p)) setPayload(p);
      })
      .catch(() => undefined);
    const offPayload = api.onScreenshotPayload((p) => {
      if (!isScreenshotPayload(p)) return;
      reset();
      setPayload(p);
    });
    const offReset = api.onScreenshotReset(() => {
      reset();
      setPayload(null);
      setImage(null);
    });
    const onResize = () => setView({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener("resize", onResize);
    return () => {
      alive = false;
      offPayload();
      offReset();
      window.removeEventListener("resize", onResize);
    };
  }, [api]);

  // Decoding each new payload, then readiness once.
  useEffect(() => {
    if (!payload) return;
    const mine = ++generation.current;
    const current = () => generation.current === mine;
    const img = new Image();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame = 0;
    img.onload = () => {
      if (!current()) return;
      const canvas = canvasRef.current;
      if (canvas) {
        canvas.width = img.naturalWidth;
        canvas.height = img.naturalHeight;
      }
      setImage(img);
      let signalled = false;
      const signal = () => {
        if (signalled || !current()) return;
        signalled = true;
        if (timer !== undefined) clearTimeout(timer);
        cancelAnimationFrame(frame);
        api.screenshotReady().catch(() => {
          if (current()) setHint(t("screenshot_hint_show_failed"));
        });
      };
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(signal);
      });
      timer = setTimeout(signal, READY_FALLBACK_MS);
    };
    img.onerror = () => {
      if (current()) api.finishScreenshot({ action: "cancel" }).catch(() => undefined);
    };
    img.src = payload.imageDataUrl;
    return () => {
      if (timer !== undefined) clearTimeout(timer);
      cancelAnimationFrame(frame);
      img.onload = null;
      img.onerror = null;
    };
  }, [payload, api]);

  // Drawing.
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    const ctx = canvas?.getContext("2d");
    if (!ctx || !image) return;
    drawOverlay(ctx, image, selection, annotations, drawing, payload?.scaleFactor);
  }, [image, selection, annotations, drawing, payload]);

  const pointOf = (e: { clientX: number; clientY: number }): Point | null => {
    const canvas = canvasRef.current;
    if (!canvas) return null;
    const r = canvas.getBoundingClientRect();
    return toImagePoint(e.clientX, e.clientY, {
      left: r.left,
      top: r.top,
      width: r.width,
      height: r.height,
      pixelWidth: canvas.width,
      pixelHeight: canvas.height,
    });
  };

  const onPointerDown = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    if (e.button !== 0 || live.current.finishing) return;
    const p = pointOf(e);
    if (!p) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    const sel = live.current.selection;
    if (sel && containsPoint(sel, p)) {
      press.current = { start: p, mode: "annotate" };
      setDrawing({ tool, start: p, end: p, color, width: strokeInImagePixels(width, payload?.scaleFactor) });
    } else {
      press.current = { start: p, mode: "select" };
      setAnnotations([]);
      setSelection({ x: p.x, y: p.y, width: 0, height: 0 });
    }
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const held = press.current;
    const p = held && pointOf(e);
    if (!held || !p) return;
    if (held.mode === "select") setSelection(normalizeRect(held.start, p));
    else setDrawing((d) => (d ? { ...d, end: p } : d));
  };

  const onPointerEnd = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const held = press.current;
    if (!held) return;
    const p = pointOf(e) ?? held.start;
    if (held.mode === "select") {
      const rect = normalizeRect(held.start, p);
      if (isUsableSelection(rect)) {
        setSelection(rect);
        setHint(t("screenshot_hint_selected"));
      } else {
        setSelection(null);
        setHint(t("screenshot_hint_too_small"));
      }
    } else {
      setDrawing((d) => {
        if (d) {
          const done = { ...d, end: p };
          if (keepsAnnotation(done)) setAnnotations((list) => [...list, done]);
        }
        return null;
      });
    }
    press.current = null;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
  };

  const act = (action: ScreenshotAction, always = false) => {
    const s = live.current;
    if (s.finishing && !always) return;
    if (action !== "cancel" && !s.selection) {
      setHint(t("screenshot_hint_need_selection"));
      return;
    }
    const input: FinishScreenshotInput = {
      action,
      fileName: screenshotFileName(t("screenshot_file_fallback"), new Date()),
    };
    if (action !== "cancel")
      input.imageDataUrl = s.image && s.selection ? buildCrop(s.image, s.selection, s.annotations) : "";
    if (s.selection) input.selection = s.selection;
    setFinishing(true);
    live.current.finishing = true;
    api
      .finishScreenshot(input)
      .catch((err: unknown) => setHint(errorText(err)))
      .finally(() => setFinishing(false));
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") act("cancel", true);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const onDoubleClick = (e: React.MouseEvent<HTMLCanvasElement>) => {
    const p = pointOf(e);
    const sel = live.current.selection;
    if (p && isUsableSelection(sel) && containsPoint(sel, p)) act("copy");
  };

  const toolbar =
    selection && image
      ? toolbarPosition(selection, { width: image.naturalWidth, height: image.naturalHeight }, view)
      : null;

  const toolButton = (value: Tool, key: string, icon: JSX.Element) => (
    <button
      type="button"
      className={`screenshot-toolbar__btn${tool === value ? " is-active" : ""}`}
      title={t(key)}
      aria-pressed={tool === value}
      data-tool={value}
      onClick={() => setTool(value)}
    >
      {icon}
      <span>{t(key)}</span>
    </button>
  );

  return (
    <div className="screenshot-overlay" data-finishing={finishing || undefined}>
      <canvas
        ref={canvasRef}
        className="screenshot-overlay__surface"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerEnd}
        onPointerCancel={onPointerEnd}
        onDoubleClick={onDoubleClick}
      />
      <div className="screenshot-hint" role="status">
        {hint}
      </div>
      {toolbar && (
        <div
          className="screenshot-toolbar"
          style={{ left: toolbar.left, top: toolbar.top }}
          onPointerDown={(e) => e.stopPropagation()}
        >
          {toolButton("rect", "screenshot_tool_rect", <Icon d="M3 6h14v8H3z" />)}
          {toolButton("oval", "screenshot_tool_oval", <Icon d="M10 3a7 7 0 1 0 0 14a7 7 0 1 0 0-14z" />)}
          {toolButton("arrow", "screenshot_tool_arrow", <Icon d="M4 16L16 4M8 4h8v8" />)}
          {toolButton(
            "mosaic",
            "screenshot_tool_mosaic",
            <Icon d="M3 3h6v6H3zM11 3h6v6h-6zM3 11h6v6H3zM11 11h6v6h-6z" />,
          )}
          <input
            type="color"
            className="screenshot-toolbar__color"
            value={color}
            title={t("screenshot_annotate_color")}
            aria-label={t("screenshot_annotate_color")}
            onChange={(e) => setColor(e.target.value)}
          />
          <input
            type="range"
            className="screenshot-toolbar__width"
            min={2}
            max={12}
            step={1}
            value={width}
            title={t("screenshot_annotate_width")}
            aria-label={t("screenshot_annotate_width")}
            onChange={(e) => setWidth(Number(e.target.value))}
          />
          <ActionButton
            label="screenshot_copy"
            title="screenshot_copy_title"
            d="M6 6h10v11H6zM3 3h10v2"
            onClick={() => act("copy")}
          />
          <ActionButton
            label="screenshot_save"
            title="screenshot_save_title"
            d="M10 3v10M6 9l4 4 4-4M4 17h12"
            onClick={() => act("save")}
          />
          <ActionButton
            label="screenshot_pin"
            title="screenshot_pin_title"
            d="M7 3h6l-1 6 3 3H5l3-3zM10 12v6"
            onClick={() => act("pin")}
          />
          <ActionButton
            label="screenshot_close"
            title="screenshot_close_title"
            d="M5 5l10 10M15 5L5 15"
            onClick={() => act("cancel")}
          />
        </div>
      )}
    </div>
  );
}

function Icon({ d }: { d: string }) {
  return (
    <svg
      width="16"
      height="16"
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      aria-hidden="true"
    >
      <path d={d} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

function ActionButton({ label, title, d, onClick }: { label: string; title: string; d: string; onClick: () => void }) {
  return (
    <button type="button" className="screenshot-toolbar__btn" title={t(title)} data-action={label} onClick={onClick}>
      <Icon d={d} />
      <span>{t(label)}</span>
    </button>
  );
}
