// `PointerGestures`: what the pointer does to the pet. Clicks (the click line, a double click's
// random action, waking the pet), the right-press menu, dragging the window (after 4 pixels or
// a 300 ms hold, with moves coalesced on one command chain), the wheel's scale steps, and the
// window's cursor pass-through. The pointer's place comes from the back end, which tells the page
// where it is while it is near the window and when it leaves ("pet-pointer-near"), so nothing
// is asked for while the pointer is away.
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
  private lastPassthrough: boolean | undefined;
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

  /** Where the pointer is, as the back end tells it: {near, x, y} in window coordinates. */
  onPointerNear(payload: unknown): void {
    if (!payload || typeof payload !== "object") return;
    const { x, y } = payload as { x?: unknown; y?: unknown };
    if (typeof x === "number" && typeof y === "number" && Number.isFinite(x) && Number.isFinite(y))
      this.cursor = { x, y };
  }

  /** While dragging, the window keeps following the pointer even when no pointer events arrive. */
  followDrag(): void {
    if (this.drag) this.dragQueue.queueMove({ x: 0, y: 0 });
  }

  /** Lets clicks through the window unless the cursor is on an opaque pixel (sent on change). */
  updatePassthrough(now: number): void {
    const inner = this.deps.viewport();
    const { x, y } = this.cursor;
    const overPet =
      x >= 0 && y >= 0 && x <= inner.width && y <= inner.height && this.player.canvas.isOpaqueAtClient(x, y);
    const passthrough = this.deps.prefs.get().clickThrough || (!this.drag && !overPet);
    if (passthrough !== this.lastPassthrough) {
      this.lastPassthrough = passthrough;
      this.deps.api.setCursorPassthrough(passthrough).catch(() => undefined);
    }

    if (!this.drag && now - this.lastLayoutLogAt >= LAYOUT_LOG_MS) {
      this.lastLayoutLogAt = now;
      if (this.deps.debugEnabled()) {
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

  /** Hide-and-seek owns the window: the next frame after it sends the pass-through again. */
  forgetPassthrough(): void {
    this.lastPassthrough = undefined;
  }

  /** Click-through was switched on: the window lets clicks through at once. */
  clickThroughEnabled(): void {
    this.lastPassthrough = true;
    this.deps.api.setCursorPassthrough(true).catch(() => undefined);
  }

  // ---- pointer events

  onCanvasPointerDown(e: PointerEvent): void {
    const { deps } = this;
    if (this.host.hideSeek() || !this.player.canvas.isOpaqueAtClient(e.clientX, e.clientY)) return;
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
      !this.player.canvas.isOpaqueAtClient(e.clientX, e.clientY)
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
    void this.dragQueue.enqueue(() => this.deps.api.endPetDrag(this.host.anchor()));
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
