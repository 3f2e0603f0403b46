// The companions the pet page runs beside its playback: speech with reminders and task alerts,
// and the hide-and-seek session. They reach the page through one `CompanionHost` and run on the
// page's clock, scheduler and random source.
import type { LocaleCode } from "@/lib/locale";
import type { PetMenuAnchor, Preferences } from "@/types";
import type { PetApi } from "@/features/pet/api";
import type { ClickLineKind, PetCompanions } from "./companions";
import { HideSeekSession, type HideSeekHost, type HideSeekLayerState } from "./hideSeek";
import type { PetClock, PetScheduler } from "@/lib/time";
import { PetSpeech } from "./speech";

/** What the companions read and do on the pet page. */
export interface CompanionHost extends Omit<HideSeekHost, "hideSpeech"> {
  anchor(): PetMenuAnchor;
  runtimeLoaded(): boolean;
}

export interface PageCompanionDeps {
  api: PetApi;
  prefs(): Preferences;
  locale(): LocaleCode;
  clock: PetClock;
  scheduler: PetScheduler;
  random: () => number;
  newId: () => string;
  chime(): void;
  trace(event: string, fields: Record<string, unknown>): void;
}

export class PageCompanions implements PetCompanions {
  readonly speech: PetSpeech;
  readonly hideSeek: HideSeekSession;

  constructor(private readonly deps: PageCompanionDeps) {
    this.speech = new PetSpeech(deps);
    this.hideSeek = new HideSeekSession(deps);
  }

  /** Connects to the page; returns what undoes it. */
  attach(host: CompanionHost): () => void {
    const { api } = this.deps;
    const offs = this.speech.attach({
      petRevealed: () => host.petRevealed(),
      startupEntrance: () => host.startupEntrance(),
      anchor: () => host.anchor(),
      alertsAllowed: () => host.petVisible() && host.runtimeLoaded() && !this.hideSeek.active,
    });
    this.hideSeek.attach({ ...host, hideSpeech: (reason) => this.speech.hideSpeech(reason) });
    offs.push(api.onHideSeekBegin(() => void this.hideSeek.begin()));
    offs.push(api.onHideSeekCancel(() => void this.hideSeek.finish("panel-opened").catch(() => undefined)));
    offs.push(
      api.onUserVisibilityChanged((v) => {
        if (v === false) void this.hideSeek.finish("pet-hidden").catch(() => undefined);
      }),
    );
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") api.hidePetMenu().catch(() => undefined);
    };
    window.addEventListener("keydown", onKey);
    offs.push(() => window.removeEventListener("keydown", onKey));
    return () => {
      for (const off of offs.splice(0)) off();
      void this.hideSeek.finish("unmount").catch(() => undefined);
    };
  }

  hideSeekActive(): boolean {
    return this.hideSeek.active;
  }

  cancelHideSeek(reason: string): Promise<void> {
    return this.hideSeek.finish(reason);
  }

  hideSpeech(reason: string): void {
    this.speech.hideSpeech(reason);
  }

  resetSpeech(): void {
    this.speech.reset();
  }

  speakLine(kind: ClickLineKind): void {
    this.speech.speakLine(kind);
  }

  greet(): void {
    this.speech.greet();
  }

  fireDue(duringEntrance: boolean): void {
    this.speech.fireDue(duringEntrance);
  }

  contextChanged(): void {
    this.hideSeek.checkContext();
  }

  hideSeekLayer(): HideSeekLayerState | null {
    return this.hideSeek.layer;
  }

  finishHideSeek(reason: string): void {
    void this.hideSeek.finish(reason).catch(() => undefined);
  }
}
