// `PetMenuModel`: the pet menu's state outside the render tree. It rebuilds the contents on
// every opening and selection change (only the latest reload writes), sizes and reveals the
// window whenever the item count or hide-and-seek changes while open, and decides closing:
// focus loss and close requests within 350 ms of an opening are ignored.
import type { LocaleCode } from "@/lib/locale";
import type { PetMenuApi } from "@/features/pet-menu/api";
import { buildContents, emptyContents, itemCount, type MenuContents } from "./contents";

export const CLOSE_GUARD_MS = 350;

export interface MenuState {
  contents: MenuContents;
  open: boolean;
  openings: number;
}

export type MenuModelApi = Pick<
  PetMenuApi,
  | "loadDefaultPackage"
  | "listLocalActionClips"
  | "readCatalogActionsCache"
  | "resizePetMenu"
  | "revealPetMenu"
  | "hidePetMenu"
>;

export class PetMenuModel {
  private state: MenuState = { contents: emptyContents(), open: false, openings: 0 };
  private readonly listeners = new Set<() => void>();
  private guardUntil = -Infinity;
  private reloads = 0;
  private resizes = 0;
  private sizedFor: string | null = null;

  constructor(
    private readonly api: MenuModelApi,
    private readonly now: () => number,
    private readonly locale: () => LocaleCode,
  ) {}

  getState = (): MenuState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(next: Partial<MenuState>): void {
    this.state = { ...this.state, ...next };
    for (const l of this.listeners) l();
    this.syncSize();
  }

  /** "pet-menu-open". */
  onOpen(): void {
    this.guardUntil = this.now() + CLOSE_GUARD_MS;
    this.sizedFor = null;
    const reload = this.rebuild();
    this.set({ open: true, openings: this.state.openings + 1 });
    void reload;
  }

  /** Rebuilds the contents; resolves when this reload has written (or lost to a newer one). */
  async rebuild(): Promise<void> {
    const mine = ++this.reloads;
    this.set({ contents: emptyContents() });
    try {
      const before = await this.api.loadDefaultPackage();
      const petId = String(before?.petId ?? "");
      if (!petId) throw new Error("no pet is shown");
      const [clips, cache] = await Promise.all([
        this.api.listLocalActionClips(petId),
        this.api.readCatalogActionsCache(petId),
      ]);
      const after = await this.api.loadDefaultPackage();
      if (after?.petId !== before?.petId || after?.selectionRevision !== before?.selectionRevision) return;
      const contents = buildContents(
        petId,
        Number(before?.selectionRevision ?? -1),
        Array.isArray(clips) ? clips : [],
        cache,
        this.locale(),
      );
      if (mine === this.reloads) this.set({ contents });
    } catch (err) {
      console.error("[pet-menu] reading the menu contents failed", err);
    }
  }

  private syncSize(): void {
    const { open, openings, contents } = this.state;
    if (!open || openings === 0) return;
    const count = itemCount(contents);
    const key = `${count}|${contents.hideSeekReady}`;
    if (key === this.sizedFor) return;
    this.sizedFor = key;
    const mine = ++this.resizes;
    this.api
      .resizePetMenu(count === 0 ? 1 : count, contents.hideSeekReady)
      .then(() => (mine === this.resizes ? this.api.revealPetMenu() : undefined))
      .catch((err) => console.error("[pet-menu] sizing the menu failed", err));
  }

  /** The menu asks to close (Escape, a click outside, a chosen item); false when refused. */
  requestClose(): boolean {
    if (this.now() < this.guardUntil) return false;
    this.close();
    return true;
  }

  /** The window lost focus. */
  onBlur(): void {
    if (this.now() >= this.guardUntil) this.close();
  }

  private close(): void {
    if (this.state.open) this.set({ open: false });
    this.api.hidePetMenu().catch(() => undefined);
  }
}
