// `ClipCatalogLoader`: the clip catalog of the current pet. It lists the pet's installed clips
// (one listing at a time per pet, an older reply never replacing a newer one) with the cached
// action catalog, and reloads when a clip of the pet becomes ready.
import {
  buildClipCatalog,
  catalogDefinitionsOf,
  emptyCatalog,
  type ClipCatalog,
  type LocalActionClip,
} from "@/features/pet/utils/clips";
import { errorText, type PetControllerDeps } from "./deps";

type CatalogDeps = Pick<PetControllerDeps, "api" | "assetUrl" | "trace">;

interface ListChain {
  tail: Promise<unknown>;
  issued: number;
  delivered: number;
}

export class ClipCatalogLoader {
  private current: ClipCatalog = emptyCatalog();
  private readonly chains = new Map<string, ListChain>();

  /**
   * `changed` runs whenever the catalog's state changes; `loaded` after each finished load
   * (success or error) that is still the current pet's.
   */
  constructor(
    private readonly deps: CatalogDeps,
    private readonly changed: () => void,
    private readonly loaded: (catalog: ClipCatalog) => void,
  ) {}

  get catalog(): ClipCatalog {
    return this.current;
  }

  /** Starts over for another pet (none with null), loading its clips. */
  switchTo(petId: string | null): void {
    this.current = emptyCatalog(petId, this.current.generation);
    if (petId) void this.load(petId);
  }

  /** A clip of the pet became ready: its listing is read again. */
  onClipProgress(payload: unknown): void {
    const p = payload as { petId?: unknown; stage?: unknown } | null;
    if (p && p.stage === "ready" && typeof p.petId === "string" && p.petId === this.current.petId)
      void this.load(p.petId);
  }

  async load(petId: string): Promise<void> {
    const { deps } = this;
    if (this.current.petId !== petId) return;
    this.current = { ...this.current, loading: true, error: null };
    this.changed();
    try {
      const [listed, cached] = await Promise.all([this.list(petId), deps.api.readCatalogActionsCache(petId)]);
      if (this.current.petId !== petId || !listed.fresh) return;
      const built = buildClipCatalog(petId, listed.clips, catalogDefinitionsOf(cached), deps.assetUrl);
      this.current = {
        ...this.current,
        ...built,
        loading: false,
        error: null,
        generation: this.current.generation + 1,
      };
      deps.trace("clip-catalog-loaded", {
        petId,
        clips: built.clips.map((c) => ({
          key: c.clipKey,
          frameCount: c.frames.length,
          firstFrame: c.frames[0] ?? null,
        })),
        catalogActionCount: built.catalogActions.length,
      });
    } catch (err) {
      if (this.current.petId !== petId) return;
      this.current = {
        ...this.current,
        loading: false,
        error: errorText(err),
        generation: this.current.generation + 1,
      };
      deps.trace("clip-catalog-error", { petId, error: errorText(err) });
    }
    this.loaded(this.current);
  }

  /** One `list_local_action_clips` at a time per pet; `fresh` is false for a reply overtaken. */
  private list(petId: string): Promise<{ clips: LocalActionClip[]; fresh: boolean }> {
    let chain = this.chains.get(petId);
    if (!chain) this.chains.set(petId, (chain = { tail: Promise.resolve(), issued: 0, delivered: 0 }));
    const number = ++chain.issued;
    const c = chain;
    const run = c.tail.then(() => this.deps.api.listLocalActionClips(petId) as Promise<LocalActionClip[]>);
    c.tail = run.catch(() => undefined);
    return run.then((clips) => {
      const fresh = number > c.delivered;
      if (fresh) c.delivered = number;
      return { clips: Array.isArray(clips) ? clips : [], fresh };
    });
  }
}
