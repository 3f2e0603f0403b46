// `PointerGestures`: what the pointer does to the pet. Clicks (the click line, a double click's
// random action, waking the pet), the right-press menu, dragging the window (after 4 pixels or
// a 300 ms hold, with moves coalesced on one command chain), the wheel's scale steps, and what
// part of the window takes the pointer. The back end tells the page when the pointer comes near
// the window and when it leaves ("pet-pointer-near"); while it is near, the window takes the
// pointer over the shown frame's opaque pixels (sent again when the frame changes them), so the
// X server lets every press and move on a transparent pixel through to what lies below without
// asking the page. Away from the window it takes nothing, and nothing is sent frame by frame.
import type { PetMenuAnchor, Point, Rect } from "@/types";
import { DragMoveQueue } from "@/features/pet/utils/dragQueue";
import { insideRect, nextWheelScale, spriteBoxInWindow, type Size } from "@/features/pet/utils/geometry";
import type { ClipPlayer } from "./clipPlayer";
import type { PetControllerDeps } from "./deps";
import type { SleepWatch } from "./sleepWatch";

export const DRAG_THRESHOLD_PX = 4;
export const LONG_PRESS_MS = 300;
export const CLICK_WINDOW_MS = 500;
export const CLICK_LINE_DELAY_MS = 500;
export const LAYOUT_LOG_MS = 1000;

/** What the gestures read from the rest of the page. */
export interface PointerHost {
  hideSeek(): boolean;
  hasRuntime(): boolean;
  /** The rectangle the menu and bubble open around. */
  anchor(): PetMenuAnchor;
  /** The hitbox in window coordinates; null without a runtime. */
  hitbox(): Rect | null;
  box(): Size;
  /** A drag ended: the window size is applied again. */
  afterDrag(): Promise<void> | void;
  changed(): void;
}

/** What the window takes the pointer over: nothing, all of it, or these rectangles. */
type PointerInput = "none" | "all" | number[];

function sameInput(a: PointerInput | undefined, b: PointerInput): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

interface TrackedPointer {
  startX: number;
  startY: number;
  pointerId: number;
}

type PointerDeps = Pick<
  PetControllerDeps,
  "api" | "clock" | "scheduler" | "companions" | "prefs" | "viewport" | "debug" | "debugEnabled"
>;

export class PointerGestures {
  private drag = false;
  private lastPointerDownAt = 0;
  private tracked: TrackedPointer | null = null;
  private captureElement: HTMLElement | null = null;
  private longPressTimer: number | undefined;
  private clickCount = 0;
  private clickResetTimer: number | undefined;
  private clickLineTimer: number | undefined;
  private cursor: Point = { x: -1, y: -1 };
  private near = false;
  private lastInput: PointerInput | undefined;
  private lastLayoutLogAt = 0;
  private readonly dragQueue: DragMoveQueue;

  constructor(
    private readonly deps: PointerDeps,
    private readonly player: ClipPlayer,
    private readonly sleep: SleepWatch,
    private readonly host: PointerHost,
  ) {
    this.dragQueue = new DragMoveQueue((p) => deps.api.dragPetWindow(p.x, p.y));
  }

  get dragging(): boolean {
    return this.drag;
  }

  /** The entrance moves the window itself: no drag is running from here on. */
  stopDragging(): void {
    this.drag = false;
  }

  attachCaptureElement(el: HTMLElement | null): void {
    this.captureElement = el;
  }

  dispose(): void {
    const s = this.deps.scheduler;
    s.clearTimeout(this.longPressTimer);
    s.clearTimeout(this.clickResetTimer);
    s.clearTimeout(this.clickLineTimer);
  }

  // ---- per animation frame

  /** The pointer came near the window or left it, as the back end tells it: {near, x, y}. */
  onPointerNear(payload: unknown): void {
    if (!payload || typeof payload !== "object") return;
    const { near, x, y } = payload as { near?: unknown; x?: unknown; y?: unknown };
    if (typeof near === "boolean") this.near = near;
    if (typeof x === "number" && typeof y === "number" && Number.isFinite(x) && Number.isFinite(y))
      this.cursor = { x, y };
  }

  /** While dragging, the window keeps following the pointer even when no pointer events arrive. */
  followDrag(): void {
    if (this.drag) this.dragQueue.queueMove({ x: 0, y: 0 });
  }

  /**
   * What the window takes the pointer over, sent when it changes: nothing with click-through on
   * or the pointer away, all of it while dragging, else the shown frame's opaque pixels.
   */
  updatePassthrough(now: number): void {
    const input: PointerInput = this.deps.prefs.get().clickThrough
      ? "none"
      : this.drag
        ? "all"
        : this.near
          ? this.player.frame.hitRegion()
          : "none";
    if (!sameInput(this.lastInput, input)) {
      this.lastInput = input;
      const { api } = this.deps;
      (typeof input === "object" ? api.setCursorHitRegion(input) : api.setCursorPassthrough(input === "none")).catch(
        () => undefined,
      );
    }

    const { x, y } = this.cursor;
    if (!this.drag && now - this.lastLayoutLogAt >= LAYOUT_LOG_MS) {
      this.lastLayoutLogAt = now;
      if (this.deps.debugEnabled()) {
        const inner = this.deps.viewport();
        const hitbox = this.host.hitbox();
        this.deps.debug("webview layout vs mouse (1 Hz)", {
          mouse: { x, y },
          layout: spriteBoxInWindow(inner, this.host.box()),
          hitboxWindow: hitbox,
          jsHitboxHit: hitbox ? insideRect(hitbox, x, y) : false,
        });
      }
    }
  }

  /** Hide-and-seek owns the window: the next frame after it sends what the window takes again. */
  forgetPassthrough(): void {
    this.lastInput = undefined;
  }

  /** Click-through was switched on: the window lets clicks through at once. */
  clickThroughEnabled(): void {
    this.lastInput = "none";
    this.deps.api.setCursorPassthrough(true).catch(() => undefined);
  }

  // ---- pointer events

  onCanvasPointerDown(e: PointerEvent): void {
    const { deps } = this;
    if (this.host.hideSeek() || !this.player.frame.isOpaqueAtClient(e.clientX, e.clientY)) return;
    deps.debug("pointerdown", { button: e.button, x: e.clientX, y: e.clientY });
    if (e.button === 2) {
      e.preventDefault();
      const count = this.player.clipCount;
      deps.api.showPetMenu(this.host.anchor(), count > 0 ? count : null).catch(() => undefined);
      return;
    }
    if (e.button !== 0) return;
    const now = deps.clock.now();
    if (!this.sleep.asleep) {
      this.clickCount++;
      deps.scheduler.clearTimeout(this.clickResetTimer);
      this.clickResetTimer = deps.scheduler.setTimeout(() => (this.clickCount = 0), CLICK_WINDOW_MS);
      this.sleep.noteInput(now);
      const previous = this.lastPointerDownAt;
      this.lastPointerDownAt = now;
      const double =
        this.clickCount >= 2 && !this.sleep.guardsDoubleClick(now) && previous > 0 && now - previous <= CLICK_WINDOW_MS;
      if (double) this.player.startRandom();
      this.cancelClickLine();
      if (double) deps.companions.speakLine("doubleClick");
      else
        this.clickLineTimer = deps.scheduler.setTimeout(() => {
          this.clickLineTimer = undefined;
          deps.companions.speakLine("click");
        }, CLICK_LINE_DELAY_MS);
    }
    this.tracked = { startX: e.screenX, startY: e.screenY, pointerId: e.pointerId };
    try {
      this.captureElement?.setPointerCapture(e.pointerId);
    } catch {
      // capture is a convenience; moves are followed on the whole window anyway
    }
    this.setSatellitePassthrough(true);
    deps.scheduler.clearTimeout(this.longPressTimer);
    const pointerId = e.pointerId;
    const start = { x: e.screenX, y: e.screenY };
    this.longPressTimer = deps.scheduler.setTimeout(() => {
      this.longPressTimer = undefined;
      if (this.tracked?.pointerId === pointerId) this.startDrag(start);
    }, LONG_PRESS_MS);
  }

  onPointerMove(e: PointerEvent): void {
    const t = this.tracked;
    if (!t || e.pointerId !== t.pointerId) return;
    if (!this.drag) {
      if (Math.hypot(e.screenX - t.startX, e.screenY - t.startY) < DRAG_THRESHOLD_PX) return;
      this.startDrag({ x: t.startX, y: t.startY });
    }
    if (this.drag) this.dragQueue.queueMove({ x: e.screenX, y: e.screenY });
  }

  onPointerUp(e: PointerEvent, cancelled: boolean): void {
    const t = this.tracked;
    if (!t || e.pointerId !== t.pointerId) {
      if (this.drag || this.host.hideSeek()) this.forceEndDrag("orphan-pointerup");
      return;
    }
    const { deps } = this;
    this.tracked = null;
    deps.scheduler.clearTimeout(this.longPressTimer);
    const wasDragging = this.drag;
    if (wasDragging) {
      this.drag = false;
      if (!cancelled) this.dragQueue.queueMove({ x: e.screenX, y: e.screenY });
      this.queueDragEnd();
    } else {
      this.drag = false;
      const moved = Math.hypot(e.screenX - t.startX, e.screenY - t.startY);
      if (this.sleep.asleep && !cancelled && moved < DRAG_THRESHOLD_PX) this.wakeByClick();
      deps.api.hidePetMenu().catch(() => undefined);
    }
    this.setSatellitePassthrough(false);
    deps.debug("pointerup", { wasDragging });
    this.releaseCapture(e.pointerId);
  }

  onLostPointerCapture(e: PointerEvent): void {
    if (!this.tracked || e.pointerId !== this.tracked.pointerId) return;
    if (this.drag || this.host.hideSeek()) {
      this.deps.debug("pointer-capture-reacquire");
      try {
        this.captureElement?.setPointerCapture(e.pointerId);
      } catch {
        // the pointer is gone; the release or a forced end follows
      }
      return;
    }
    this.forceEndDrag("lost-pointer-capture");
  }

  forceEndDrag(reason: string): void {
    if (!this.tracked && !this.drag) return;
    const wasDragging = this.drag;
    this.deps.debug("forceEndDrag", { reason, wasDragging });
    const pointerId = this.tracked?.pointerId;
    this.tracked = null;
    this.deps.scheduler.clearTimeout(this.longPressTimer);
    this.setSatellitePassthrough(false);
    if (wasDragging) {
      this.drag = false;
      this.queueDragEnd();
    } else {
      this.deps.api.hidePetMenu().catch(() => undefined);
    }
    if (pointerId !== undefined) this.releaseCapture(pointerId);
  }

  /** Returns true when the wheel turn was taken (its default action is then prevented). */
  onWheel(e: { clientX: number; clientY: number; deltaY: number }): boolean {
    if (!this.host.hasRuntime() || this.host.hideSeek() || this.drag) return false;
    const hitbox = this.host.hitbox();
    if (
      !hitbox ||
      !insideRect(hitbox, e.clientX, e.clientY) ||
      !this.player.frame.isOpaqueAtClient(e.clientX, e.clientY)
    )
      return false;
    const prefs = this.deps.prefs.get();
    const next = nextWheelScale(prefs.scale, e.deltaY);
    if (next !== null) {
      this.deps.prefs.save({ ...prefs, scale: next }).catch((err) => console.error("[pet] scale save failed", err));
    }
    return true;
  }

  private startDrag(at: Point): void {
    if (this.host.hideSeek() || this.drag) return;
    this.deps.scheduler.clearTimeout(this.longPressTimer);
    this.cancelClickLine();
    this.sleep.noteInput();
    this.drag = true;
    void this.dragQueue.enqueue(() => this.deps.api.beginPetDrag(at.x, at.y));
    this.dragQueue.queueMove(at);
    this.host.changed(); // the loop follows the drag frame by frame
  }

  private queueDragEnd(): void {
    void this.dragQueue.enqueue(async () => {
      await this.deps.api.endPetDrag(this.host.anchor());
      // the end of a drag gives the window all of the pointer: what it takes is sent afresh
      this.forgetPassthrough();
      if (!this.host.hideSeek()) this.updatePassthrough(this.deps.clock.now());
    });
    void this.dragQueue.enqueue(() => {
      if (this.host.hasRuntime()) return this.host.afterDrag();
    });
  }

  private wakeByClick(): void {
    const now = this.deps.clock.now();
    this.sleep.wakeByClick(now);
    this.player.stopForWake();
    this.clickCount = 0;
    this.lastPointerDownAt = now;
    this.cancelClickLine();
    this.host.changed();
  }

  private cancelClickLine(): void {
    if (this.clickLineTimer !== undefined) this.deps.scheduler.clearTimeout(this.clickLineTimer);
    this.clickLineTimer = undefined;
  }

  private setSatellitePassthrough(enabled: boolean): void {
    this.deps.api.setPetMenuCursorPassthrough(enabled).catch(() => undefined);
    this.deps.api.setPetBubbleCursorPassthrough(enabled).catch(() => undefined);
  }

  private releaseCapture(pointerId: number): void {
    const el = this.captureElement;
    try {
      if (el?.hasPointerCapture(pointerId)) el.releasePointerCapture(pointerId);
    } catch {
      // already released
    }
  }
}
