// What the pet page's units need from outside: its api, the preferences, the companions, time,
// randomness and scheduling, and the trace and debug lines. Tests pass fakes of each.
import type { Unsubscribe } from "@/lib/bridge";
import type { Preferences } from "@/types";
import type { PetApi } from "@/features/pet/api";
import type { FrameDecoder } from "@/lib/playback/frameCache";
import type { Size } from "@/features/pet/utils/geometry";
import type { SpriteLayerSink } from "@/features/pet/utils/frameHolder";
import type { PetCompanions } from "./companions";
import type { PetClock, PetScheduler } from "@/lib/time";

export interface PreferencesSource {
  get(): Preferences;
  subscribe(listener: () => void): Unsubscribe;
  save(next: Preferences): Promise<void>;
}

export interface PetControllerDeps {
  api: PetApi;
  inShell: boolean;
  prefs: PreferencesSource;
  companions: PetCompanions;
  clock: PetClock;
  random: () => number;
  scheduler: PetScheduler;
  assetUrl(path: string): string;
  decode?: FrameDecoder;
  /** The window's native sprite layer, which then draws the frames; none: the page draws them. */
  spriteLayer?: SpriteLayerSink | null;
  viewport(): Size;
  trace(event: string, fields: Record<string, unknown>): void;
  debug(message: string, data?: unknown): void;
  debugEnabled(): boolean;
}

export const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));
