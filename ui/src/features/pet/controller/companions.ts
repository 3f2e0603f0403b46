// What the pet page's playback and pointer handling need from the speech, reminder and
// hide-and-seek parts of the page. Until those parts are mounted there is no game to end and
// nothing to say, which is what `idleCompanions` answers.

import type { HideSeekLayerState } from "./hideSeek";

export type ClickLineKind = "click" | "doubleClick";

export interface PetCompanions {
  /** A hide-and-seek game is running. */
  hideSeekActive(): boolean;
  /** Ends any hide-and-seek game and resolves once it has ended. */
  cancelHideSeek(reason: string): Promise<void>;
  hideSpeech(reason: string): void;
  /** Drops pending speech and the greeting flag and hides the bubble (a new package). */
  resetSpeech(): void;
  speakLine(kind: ClickLineKind): void;
  /** Speaks the pending speech or the start-up greeting after the entrance. */
  greet(): void;
  /** Fires due reminders and task alerts; called once per animation frame. */
  fireDue(duringEntrance: boolean): void;
  /** The page's inputs changed (pet, visibility, scale, clips): a running game may end. */
  contextChanged(): void;
  /** The running game's layer, if any. */
  hideSeekLayer(): HideSeekLayerState | null;
  /** Ends the game's session for the layer (reason "completed"). */
  finishHideSeek(reason: string): void;
}

export const idleCompanions: PetCompanions = {
  hideSeekActive: () => false,
  cancelHideSeek: () => Promise.resolve(),
  hideSpeech: () => undefined,
  resetSpeech: () => undefined,
  speakLine: () => undefined,
  greet: () => undefined,
  fireDue: () => undefined,
  contextChanged: () => undefined,
  hideSeekLayer: () => null,
  finishHideSeek: () => undefined,
};
