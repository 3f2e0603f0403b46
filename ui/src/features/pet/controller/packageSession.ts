// `PackageSession`: which pet the page shows. It waits for start-up, follows the selection (the
// current one at start, then "pet-selection-changed"), applies each newer package in turn and
// reads the pet's runtime geometry. A package change starts the rest of the page over through
// the host.
import type { PetLibrarySnapshot, PetPackage } from "@/types";
import type { PetSelection } from "@/features/pet/api";
import { parsePetRuntimeConfig, type PetRuntimeConfig } from "@/features/pet/utils/runtimeConfig";
import { errorText, type PetControllerDeps } from "./deps";

/** What the session asks of the rest of the page. */
export interface SessionHost {
  disposed(): boolean;
  /** The pet changed (null: none): its clips are loaded anew. */
  petChanged(petId: string | null): void;
  /** The same pet was selected again: its clips are listed again. */
  reloadClips(petId: string): void;
  /** A new package is applied: playback, entrance, speech and input start over. */
  packageReset(): void;
  changed(): void;
}

type SessionDeps = Pick<PetControllerDeps, "api" | "inShell" | "companions" | "trace" | "debug">;

export class PackageSession {
  private ready: boolean;
  private lastRevision = -1;
  private loaded: PetPackage | null = null;
  private requests = 0;
  private pet: string | null = null;
  private config: PetRuntimeConfig | null = null;
  private configSerial = 0;
  private readonly disposers: Array<() => void> = [];

  constructor(
    private readonly deps: SessionDeps,
    private readonly host: SessionHost,
  ) {
    this.ready = !deps.inShell;
  }

  /** The back end finished starting (always true outside the shell). */
  get startupReady(): boolean {
    return this.ready;
  }

  get loadedPackage(): PetPackage | null {
    return this.loaded;
  }

  /** Counts package changes; work begun under an older number is stale. */
  get packageRequest(): number {
    return this.requests;
  }

  /** The pet whose runtime is loaded. */
  get petId(): string | null {
    return this.pet;
  }

  get runtime(): PetRuntimeConfig | null {
    return this.config;
  }

  /** Counts runtime reads, so equal geometry read again still re-applies the window size. */
  get runtimeSerial(): number {
    return this.configSerial;
  }

  /** The selection revision of the last package applied. */
  get revision(): number {
    return this.lastRevision;
  }

  hasPackage(): boolean {
    const id = this.loaded?.petId;
    return !!id && id === this.pet;
  }

  /** Waits for start-up (inside the shell). */
  start(): void {
    const { deps } = this;
    if (deps.inShell) {
      const pending = deps.api.subscribeStartupReady((snapshot: PetLibrarySnapshot) => {
        deps.trace("startup-snapshot", { ready: snapshot?.ready });
        this.ready = snapshot?.ready === true;
        this.host.changed();
      });
      this.disposers.push(() => void pending.then((off) => off()).catch(() => undefined));
    }
  }

  dispose(): void {
    for (const off of this.disposers.splice(0)) off();
  }

  async apply(pkg: PetPackage | null, revision: number, petId: string): Promise<void> {
    const { deps, host } = this;
    if (host.disposed() || revision < this.lastRevision) return;
    deps.trace("package-apply-start", { petId, packagePetId: pkg?.petId ?? null, revision });
    this.lastRevision = revision;
    const loaded = this.loaded;
    if (pkg && loaded && pkg.petId === loaded.petId && loaded.selectionRevision === revision) {
      deps.debug("pet-package-apply-skip", { reason: "already-loaded", petId: pkg.petId, revision });
      return;
    }
    const request = ++this.requests;
    await deps.companions.cancelHideSeek("package-change");
    if (request !== this.requests) return;

    this.loaded = pkg;
    this.config = null;
    this.setPet(null);
    host.packageReset();
    deps.debug("pet-package-apply", { petId, revision });
    host.changed();

    try {
      await deps.api.hidePetWindow({ petId, selectionRevision: revision });
    } catch (err) {
      console.error("[pet] failed to hide previous package", err);
      deps.trace("package-hide-error", { petId, revision, error: errorText(err) });
    }
    if (request !== this.requests || !pkg) return;

    try {
      const reply = await deps.api.readPetRuntimeConfig(pkg.petId);
      const runtime = parsePetRuntimeConfig(reply);
      if (request !== this.requests) return;
      this.config = runtime;
      this.configSerial++;
      this.setPet(pkg.petId);
      deps.trace("package-runtime-loaded", {
        petId: pkg.petId,
        revision,
        hitboxWidth: runtime.sprite.hitbox.width,
        hitboxHeight: runtime.sprite.hitbox.height,
      });
      host.changed();
    } catch (err) {
      if (request !== this.requests) return;
      this.loaded = null;
      deps.trace("package-runtime-error", { petId: pkg.petId, revision, error: errorText(err) });
      host.changed();
      throw err;
    }
  }

  private setPet(petId: string | null): void {
    if (petId === this.pet) return;
    this.pet = petId;
    this.host.petChanged(petId);
  }

  /** Applies the current selection, then every change of it; tells the back end the page runs. */
  async followSelection(): Promise<void> {
    const { api } = this.deps;
    try {
      const off = await api.onSelectionChanged((payload) => this.onSelectionChanged(payload));
      if (this.host.disposed()) return off();
      this.disposers.push(off);
      const before = this.requests;
      // a reply without a selection (or none at all) means no pet is selected
      const reply: PetSelection | null = await api.refreshCurrentPet();
      if (this.host.disposed()) return;
      if (before === this.requests) {
        await this.apply(reply?.package ?? null, Number(reply?.selectionRevision ?? 0), reply?.petId ?? "");
      }
      await api.runtimeReady();
    } catch (err) {
      console.error("[pet] current selection unavailable", err);
    }
  }

  private onSelectionChanged(payload: PetSelection): void {
    if (!payload || typeof payload !== "object") return;
    const petId = typeof payload.petId === "string" ? payload.petId : "";
    if (petId && petId === this.pet) this.host.reloadClips(petId);
    this.apply(payload.package ?? null, Number(payload.selectionRevision ?? 0), petId).catch(() => undefined);
  }
}
