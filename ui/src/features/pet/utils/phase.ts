// The pet page's phase, derived from its inputs, and the three decisions that follow from it.

export type PetPhase = "error" | "waitingBoot" | "waitingPackage" | "waitingClips" | "visible" | "loadingFrame";

export const MAX_FRAME_ATTEMPTS = 3;

export interface PhaseInputs {
  startupReady: boolean;
  hasPackage: boolean;
  petId: string | null;
  sitLoopCount: number;
  catalogLoading: boolean;
  catalogError: string | null;
  petVisible: boolean;
  petRevealed: boolean;
  frameAttempt: number;
}

export function derivePhase(i: PhaseInputs): PetPhase {
  if ((i.catalogError !== null && i.sitLoopCount === 0) || (i.frameAttempt >= MAX_FRAME_ATTEMPTS && !i.petRevealed)) {
    return "error";
  }
  if (!i.startupReady) return "waitingBoot";
  if (!i.hasPackage || !i.petId) return "waitingPackage";
  if (i.sitLoopCount === 0 || !i.petVisible) return "waitingClips";
  if (i.petRevealed) return "visible";
  return "loadingFrame";
}

export interface PhaseDecisions {
  phase: PetPhase;
  shouldHideForNoClips: boolean;
  shouldScheduleEntrance: boolean;
  shouldRevealWindow: boolean;
}

export function phaseDecisions(i: PhaseInputs): PhaseDecisions {
  const phase = derivePhase(i);
  return {
    phase,
    shouldHideForNoClips: i.petRevealed && i.sitLoopCount === 0 && !!i.petId,
    shouldScheduleEntrance:
      phase === "loadingFrame" && !i.petRevealed && i.petVisible && i.startupReady && !i.catalogLoading,
    shouldRevealWindow: i.petRevealed && i.petVisible && i.hasPackage && !!i.petId,
  };
}
