// The pet page (route "/pet"): the sprite box with its frame and overlays, driven by one
// `PetController` for the life of the page.
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import type { Rect } from "@/types";
import type { PetController, ViewState } from "@/features/pet/controller/controller";
import { usePetController } from "@/features/pet/hooks/usePetController";
import { drawnLetterStyle, sleepLetterImage, type SleepLetterImage } from "@/lib/playback/sleepLetter";
import { typingSymbolImage, typingSymbolLayout } from "@/lib/playback/typingSymbols";
import "./pet.css";

export function PetView() {
  const controller = usePetController();
  return controller ? <PetStage controller={controller} /> : <div className="pet-page-empty" />;
}

function PetStage({ controller }: { controller: PetController }) {
  const view = useSyncExternalStore(controller.subscribeView, controller.getView);
  const rootRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    controller.attachCaptureElement(root);
    const onWheel = (e: WheelEvent) => {
      if (controller.onWheel(e)) e.preventDefault();
    };
    const onMove = (e: PointerEvent) => controller.onPointerMove(e);
    const onUp = (e: PointerEvent) => controller.onPointerUp(e, false);
    const onCancel = (e: PointerEvent) => controller.onPointerUp(e, true);
    const onLost = (e: PointerEvent) => controller.onLostPointerCapture(e);
    root.addEventListener("wheel", onWheel, { passive: false });
    root.addEventListener("pointermove", onMove);
    root.addEventListener("pointerup", onUp);
    root.addEventListener("pointercancel", onCancel);
    root.addEventListener("lostpointercapture", onLost);
    return () => {
      controller.attachCaptureElement(null);
      root.removeEventListener("wheel", onWheel);
      root.removeEventListener("pointermove", onMove);
      root.removeEventListener("pointerup", onUp);
      root.removeEventListener("pointercancel", onCancel);
      root.removeEventListener("lostpointercapture", onLost);
    };
  }, [controller, view.runtimeKnown]);

  // The game draws the pet itself while it runs; the sprite box is hidden, its frame with it.
  useLayoutEffect(() => controller.frame.setHidden(view.hideSeek), [controller, view.hideSeek]);
  // The letters and symbols follow the frame: the window's sprite layer draws them with it, or
  // where it cannot, the page draws the frame too while they show.
  const onLayer = controller.spritesOnLayer;
  const overlaid = !onLayer && (view.sleep !== null || view.symbols.length > 0);
  useLayoutEffect(() => controller.frame.setPageDraws(overlaid), [controller, overlaid]);

  if (!view.runtimeKnown) return <div className="pet-page-empty" data-phase={view.phase} />;
  return (
    <div
      ref={rootRef}
      className={view.regionOverlay ? "pet-root pet-debug-active" : "pet-root"}
      data-phase={view.phase}
    >
      <div
        ref={controller.attachSprite}
        className="pet-sprite"
        style={{ width: view.box.width, height: view.box.height, visibility: view.hideSeek ? "hidden" : undefined }}
      >
        <SpriteFrames controller={controller} width={view.box.width} height={view.box.height} />
        {view.sleep && <SleepOverlay controller={controller} view={view} onLayer={onLayer} />}
        {view.symbols.length > 0 && <TypingSymbols controller={controller} view={view} onLayer={onLayer} />}
      </div>
      {view.regionOverlay && <RegionOverlay controller={controller} />}
      {view.hideSeekLayer && <HideSeekLayer key={view.hideSeekLayer} controller={controller} />}
    </div>
  );
}

/** The hide-and-seek game over the whole window; its runner writes the sprite box each frame. */
function HideSeekLayer({ controller }: { controller: PetController }) {
  const boxRef = useRef<HTMLDivElement | null>(null);
  const imageRef = useRef<HTMLImageElement | null>(null);
  useLayoutEffect(() => {
    const state = controller.companions.hideSeekLayer();
    const box = boxRef.current;
    const image = imageRef.current;
    if (!state || !box || !image) return;
    const runner = controller.hideSeekRunner(state, { box, image });
    runner.start();
    return () => runner.stop();
  }, [controller]);
  return (
    <div className="hide-seek-viewport">
      <div ref={boxRef} className="hide-seek-sprite">
        <img ref={imageRef} className="hide-seek-image" alt="" draggable={false} />
      </div>
    </div>
  );
}

/** The frame holder: the sprite's current frame is shown in it; presses count on it. */
function SpriteFrames({ controller, width, height }: { controller: PetController; width: number; height: number }) {
  const ref = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    controller.frame.attach(ref.current);
    return () => controller.frame.attach(null);
  }, [controller]);
  return (
    <div
      ref={ref}
      className="pet-frames"
      style={{ width, height }}
      onPointerDown={(e) => controller.onCanvasPointerDown(e.nativeEvent)}
      onContextMenu={(e) => e.preventDefault()}
    />
  );
}

/** The font the overlays are drawn in (the page's own), read from `el`. */
function uiFont(el: HTMLElement | null): string {
  return (el && getComputedStyle(el).getPropertyValue("--font-ui").trim()) || "sans-serif";
}

/**
 * The sleep letters; the controller moves their float on as the loop wakes. Each is the letter
 * drawn once into an image (the text letter until that image is ready). On the window's sprite
 * layer the layer draws that image as the letters, over the frame it draws, and the page shows
 * none of them.
 */
function SleepOverlay({ controller, view, onLayer }: { controller: PetController; view: ViewState; onLayer: boolean }) {
  const s = view.sleep!;
  const ref = useRef<HTMLDivElement | null>(null);
  const refs = useRef<Array<HTMLElement | null>>([]);
  const [letter, setLetter] = useState<SleepLetterImage | null>(null);
  useEffect(() => {
    let live = true;
    sleepLetterImage(s.fontSize, uiFont(ref.current), window.devicePixelRatio || 1)
      .then((image) => {
        if (live) setLetter(image);
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [s.fontSize]);
  useLayoutEffect(() => {
    if (onLayer) {
      if (!letter) return;
      controller.attachSleepLetterImage(letter);
      return () => controller.attachSleepLetterImage(null);
    }
    controller.attachSleepLetters(refs.current.filter((el): el is HTMLElement => el !== null));
    return () => controller.attachSleepLetters([]);
  }, [controller, letter, onLayer]);
  return (
    <div ref={ref} className="symbol-overlay">
      {(onLayer ? [] : s.delays).map((_, i) =>
        // the drawn letter sits where the text letter would, its stroke room around it, and
        // scales about the same point
        letter ? (
          <img
            key={`z${i}`}
            ref={(el) => void (refs.current[i] = el)}
            className="sleep-z sleep-z--drawn"
            alt=""
            draggable={false}
            src={letter.url}
            style={drawnLetterStyle(letter, s.left, s.top)}
          />
        ) : (
          <span
            key={`z${i}`}
            ref={(el) => void (refs.current[i] = el)}
            className="sleep-z"
            style={{ left: s.left, top: s.top, fontSize: s.fontSize }}
          >
            Z
          </span>
        ),
      )}
    </div>
  );
}

/**
 * The typing symbols, each rising once and then gone. On the window's sprite layer each text is
 * drawn once into an image, and the controller moves the layer's sprites on as the loop wakes;
 * else the style sheet animates the page's own.
 */
function TypingSymbols({
  controller,
  view,
  onLayer,
}: {
  controller: PetController;
  view: ViewState;
  onLayer: boolean;
}) {
  const ref = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (!onLayer) return;
    let live = true;
    const family = uiFont(ref.current);
    for (const symbol of view.symbols) {
      const { fontSize } = typingSymbolLayout(view.box, symbol);
      if (controller.hasSymbolImage(symbol.text, fontSize)) continue;
      typingSymbolImage(symbol.text, fontSize, family, window.devicePixelRatio || 1)
        .then((image) => {
          if (live && image) controller.attachSymbolImage(symbol.text, fontSize, image);
        })
        .catch(() => {});
    }
    return () => {
      live = false;
    };
  }, [controller, view.symbols, view.box, onLayer]);
  return (
    <div ref={ref} className="symbol-overlay">
      {(onLayer ? [] : view.symbols).map((symbol) => {
        const l = typingSymbolLayout(view.box, symbol);
        return (
          <span
            key={symbol.id}
            className="key-symbol"
            onAnimationEnd={() => controller.removeSymbol(symbol.id)}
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
        );
      })}
    </div>
  );
}

const LAYERS: Array<[keyof ReturnType<PetController["regionLayers"]>, string, string, string]> = [
  ["window", "pet-debug-layer--window", "Pet window (full webview)", "Window"],
  ["sprite", "pet-debug-layer--sprite", "Sprite layout box", "Sprite"],
  ["hitbox", "pet-debug-layer--hitbox", "Manifest hitbox", "Hitbox"],
  ["visible", "pet-debug-layer--visible", "Opaque pixels (click target)", "Opaque"],
];

/** Debug aid: the window, sprite box, hitbox and opaque-pixel rectangle, refreshed per frame. */
function RegionOverlay({ controller }: { controller: PetController }) {
  const [layers, setLayers] = useState(() => controller.regionLayers());
  useEffect(() => {
    let handle = 0;
    let last = "";
    const step = () => {
      const next = controller.regionLayers();
      const key = JSON.stringify(next);
      if (key !== last) {
        last = key;
        setLayers(next);
      }
      handle = requestAnimationFrame(step);
    };
    handle = requestAnimationFrame(step);
    const onResize = () => setLayers(controller.regionLayers());
    window.addEventListener("resize", onResize);
    return () => {
      cancelAnimationFrame(handle);
      window.removeEventListener("resize", onResize);
    };
  }, [controller]);
  const box = (r: Rect): CSSProperties => ({ left: r.x, top: r.y, width: r.width, height: r.height });
  return (
    <>
      {LAYERS.map(([key, cls, title]) => {
        const r = layers[key];
        return r ? <div key={key} className={`pet-debug-layer ${cls}`} title={title} style={box(r)} /> : null;
      })}
      <div className="pet-debug-legend">
        {LAYERS.map(([key, cls, , label]) => (
          <span key={key} className={cls}>
            {label}
          </span>
        ))}
      </div>
    </>
  );
}

export default PetView;
