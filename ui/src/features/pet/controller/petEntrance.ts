// `PetEntrance`: when and how the pet window appears. It sizes the window to the sprite box,
// runs the entrance (plan, first frame of a basic clip, start point, reveal, glide, save),
// retries a failed entrance up to three times, and keeps the window's visibility in step with
// the page's phase (hidden without a sit clip, revealed again when shown by the user).
import type { PetPackage } from "@/types";
import type { StartupEntrancePlan } from "@/features/pet/api";
import { entranceCandidates, type ClipCatalog } from "@/features/pet/utils/clips";
import { glidePoint, glideProgress } from "@/features/pet/utils/entrance";
import { windowSizeFor, windowSizeKey, type Size } from "@/features/pet/utils/geometry";
import { MAX_FRAME_ATTEMPTS, phaseDecisions, type PhaseInputs } from "@/features/pet/utils/phase";
import type { PetRuntimeConfig } from "@/features/pet/utils/runtimeConfig";
import type { ClipPlayer } from "./clipPlayer";
import { errorText, type PetControllerDeps } from "./deps";

/** What the entrance reads from the rest of the page. */
export interface EntranceHost {
  runtime(): PetRuntimeConfig | null;
  petId(): string | null;
  loadedPackage(): PetPackage | null;
  packageRequest(): number;
  startupReady(): boolean;
  petVisible(): boolean;
  catalog(): ClipCatalog;
  box(): Size;
  disposed(): boolean;
  /** The entrance moves the window: a drag in progress ends. */
  stopDragging(): void;
  /** The entrance is over: the idle clips begin. */
  startIdle(): void;
  changed(): void;
}

type EntranceDeps = Pick<PetControllerDeps, "api" | "clock" | "scheduler" | "companions" | "trace" | "debug">;

export class PetEntrance {
  private revealed = false;
  private entering = false;
  private lock: object | null = null;
  private sizeApplied = "";
  private attempts = 0;
  private requests = 0;

  constructor(
    private readonly deps: EntranceDeps,
    private readonly player: ClipPlayer,
    private readonly host: EntranceHost,
  ) {}

  get petRevealed(): boolean {
    return this.revealed;
  }

  /** True from the moment an entrance starts until the window rests at its place. */
  get startupEntrance(): boolean {
    return this.entering;
  }

  /** Entrances that failed to draw a frame since the last success. */
  get frameAttempt(): number {
    return this.attempts;
  }

  /** Counts entrance (re)requests; a change asks for the window size to be applied again. */
  get entranceRequest(): number {
    return this.requests;
  }

  /** A new package: nothing is shown and no entrance runs. */
  reset(): void {
    this.revealed = false;
    this.entering = false;
    this.lock = null;
    this.sizeApplied = "";
    this.attempts = 0;
  }

  /** Another pet or a new catalog: the failed attempts start over. */
  resetAttempts(): void {
    this.attempts = 0;
  }

  /** The pet can no longer be shown (no clip draws): the next showing is an entrance. */
  conceal(): void {
    this.revealed = false;
    this.sizeApplied = "";
  }

  phaseInputs(): PhaseInputs {
    const { host } = this;
    const catalog = host.catalog();
    const pkgId = host.loadedPackage()?.petId;
    const petId = host.petId();
    return {
      startupReady: host.startupReady(),
      hasPackage: !!pkgId && pkgId === petId,
      petId,
      sitLoopCount: catalog.sitLoopCount,
      catalogLoading: catalog.loading,
      catalogError: catalog.error,
      petVisible: host.petVisible(),
      petRevealed: this.revealed,
      frameAttempt: this.attempts,
    };
  }

  /** Hides, reveals or schedules the entrance as the phase asks. */
  visibilitySync(): void {
    const { deps, host } = this;
    const inputs = this.phaseInputs();
    const petId = host.petId();
    const pkg = host.loadedPackage();
    deps.trace("visibility-sync", {
      petId,
      startupReady: inputs.startupReady,
      hasPackage: inputs.hasPackage,
      petVisible: inputs.petVisible,
      sitLoopCount: inputs.sitLoopCount,
      catalogLoading: inputs.catalogLoading,
      catalogError: inputs.catalogError,
      petRevealed: inputs.petRevealed,
      frameAttempt: inputs.frameAttempt,
    });
    if (!petId) return deps.debug("pet-visibility-sync-skip", { reason: "no-active-pet" });
    if (pkg?.petId !== petId) return deps.debug("pet-visibility-sync-skip", { reason: "package-pet-mismatch" });
    const d = phaseDecisions(inputs);
    if (d.shouldHideForNoClips) {
      this.revealed = false;
      this.player.blank();
      deps.debug("pet-visibility-wait-sit-loop", { petId });
      deps.debug("pet-window-hide", { reason: "no-sit-loop-clip" });
      deps.api.hidePetWindow(pkg).catch(() => undefined);
      host.changed();
      return;
    }
    if (!inputs.petVisible && inputs.sitLoopCount > 0)
      return deps.debug("pet-visibility-blocked", { reason: "petVisible-pref-false" });
    if (d.shouldRevealWindow && pkg) {
      deps.api.revealPetWindow(pkg).catch((err) => console.error("[pet] reveal failed", err));
      return;
    }
    if (d.shouldScheduleEntrance) {
      this.sizeApplied = "";
      this.requests++;
      deps.debug("pet-visibility-reveal-scheduled", { petId });
      host.changed();
    }
  }

  /** Sizes the window to the sprite box; the first time (and after a hide) runs the entrance. */
  async applyWindowSize(): Promise<void> {
    const { deps, host } = this;
    const runtime = host.runtime();
    if (!runtime) return;
    const box = host.box();
    const catalog = host.catalog();
    const petId = host.petId();
    deps.trace("apply-window-size", {
      petId,
      width: box.width,
      height: box.height,
      startupReady: host.startupReady(),
      petVisible: host.petVisible(),
      sitLoopCount: catalog.sitLoopCount,
      frameAttempt: this.attempts,
      petRevealed: this.revealed,
    });
    if (!host.startupReady()) return deps.debug("pet-apply-window-size-wait-boot");
    if (!host.petVisible()) return deps.debug("pet-apply-window-size-skip", { reason: "petVisible-pref-false" });
    if (!this.revealed) {
      if (catalog.sitLoopCount === 0 || runtime.petId !== petId || this.attempts >= MAX_FRAME_ATTEMPTS) {
        return deps.debug("pet-apply-window-size-wait-clips");
      }
      if (this.lock) return deps.debug("pet-apply-window-size-skip", { reason: "startup-lock" });
    }
    const lock = this.revealed ? null : {};
    if (lock) {
      this.lock = lock;
      this.entering = true;
    }
    const request = host.packageRequest();
    const stale = () => request !== host.packageRequest() || (lock !== null && this.lock !== lock);
    try {
      const pkg = host.loadedPackage();
      if (!pkg || pkg.petId !== runtime.petId) return;
      const key = windowSizeKey(box);
      if (key === this.sizeApplied && this.revealed) return;
      await deps.companions.cancelHideSeek("window-change");
      if (stale() || !host.petVisible()) return;
      const size = windowSizeFor(box);
      await deps.api
        .setPetWindowSize(size.width, size.height)
        .catch((err) => console.error("[pet] window size failed", err));
      if (stale()) return;
      this.sizeApplied = key;
      if (this.revealed) {
        await deps.api.revealPetWindow(pkg).catch((err) => console.error("[pet] reveal failed", err));
        return;
      }
      await this.run(pkg, request, stale);
    } finally {
      if (lock && this.lock === lock) {
        this.lock = null;
        this.entering = false;
        if (this.revealed) this.requests++;
        host.changed();
      }
    }
  }

  private async run(pkg: PetPackage, request: number, stale: () => boolean): Promise<void> {
    const { deps, host, player } = this;
    const plan: StartupEntrancePlan = await deps.api.planStartupEntrance();
    if (stale()) return;
    // every attempt tries the catalog's basic clips again, including ones an earlier attempt dropped
    const candidates = entranceCandidates(host.catalog().clips);
    if (candidates.length === 0) {
      this.sizeApplied = "";
      deps.debug("pet-entrance-abort", { reason: "no-entrance-candidate" });
      deps.trace("entrance-no-candidate", { petId: host.petId(), candidateKeys: candidates });
      return;
    }
    let entranceClip: string | null = null;
    for (const key of candidates) {
      const clip = host.catalog().clipMap.get(key);
      if (!clip) continue;
      const began = deps.clock.now();
      let shown = false;
      try {
        const frames = await player.frameCache.load(clip);
        if (stale()) return;
        shown = frames.length > 0 && player.frame.show(frames[0]);
        deps.trace("entrance-clip-decoded", {
          petId: host.petId(),
          clipKey: key,
          frameCount: frames.length,
          shown,
          elapsedMs: Math.round(deps.clock.now() - began),
        });
      } catch (err) {
        if (stale()) return;
        console.error("[webp] startup clip failed", key, err);
        deps.trace("entrance-clip-error", {
          petId: host.petId(),
          clipKey: key,
          firstFrame: clip.frames[0] ?? null,
          elapsedMs: Math.round(deps.clock.now() - began),
          error: errorText(err),
        });
      }
      if (shown) {
        entranceClip = key;
        break;
      }
      player.dropClip(key);
    }
    if (!entranceClip) {
      this.sizeApplied = "";
      deps.api.hidePetWindow(pkg).catch(() => undefined);
      this.attempts++;
      deps.debug("pet-entrance-abort", { reason: "frames-failed-to-draw" });
      if (this.attempts < MAX_FRAME_ATTEMPTS) this.requests++;
      host.changed();
      return;
    }
    this.entering = true;
    host.stopDragging();
    await deps.api.movePetWindowOrigin(plan.startX, plan.startY);
    if (stale()) return;
    deps.trace("native-reveal-request", {
      petId: pkg.petId,
      revision: pkg.selectionRevision,
      entranceClip,
      startX: plan.startX,
      startY: plan.startY,
    });
    const revealed = await deps.api.revealPetWindow(pkg);
    if (stale()) return;
    if (revealed === false) {
      this.sizeApplied = "";
      this.revealed = false;
      deps.trace("native-reveal-rejected", { petId: pkg.petId, revision: pkg.selectionRevision });
      deps.api
        .refreshCurrentPet()
        .catch((err) => deps.trace("native-reveal-refresh-error", { petId: pkg.petId, error: errorText(err) }));
      return;
    }
    this.revealed = true;
    this.attempts = 0;
    deps.debug("pet-window-reveal", { petId: pkg.petId });
    deps.trace("native-reveal-returned", { petId: pkg.petId, revision: pkg.selectionRevision, entranceClip });
    host.changed();
    await this.glide(plan, request);
    if (stale()) return;
    await deps.api.savePetPosition().catch((err) => console.error("[pet] save position failed", err));
    this.entering = false;
    deps.companions.greet();
    deps.scheduler.setTimeout(() => {
      if (request === host.packageRequest()) host.startIdle();
    }, 0);
  }

  private async glide(plan: StartupEntrancePlan, request: number): Promise<void> {
    const { clock, scheduler, api } = this.deps;
    const start = { x: plan.startX, y: plan.startY };
    const end = { x: plan.endX, y: plan.endY };
    await api.movePetWindowOrigin(start.x, start.y);
    const t0 = clock.now();
    await new Promise<void>((done) => {
      const step = () => {
        const p = glideProgress(clock.now() - t0);
        if (p >= 1 || this.host.disposed()) return done();
        if (request === this.host.packageRequest()) {
          const at = glidePoint(start, end, p);
          api.movePetWindowOrigin(at.x, at.y).catch(() => undefined);
        }
        scheduler.requestFrame(step);
      };
      scheduler.requestFrame(step);
    });
    await api.movePetWindowOrigin(end.x, end.y);
  }
}
