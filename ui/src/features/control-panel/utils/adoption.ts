// Adoption's rules: the texts of checkout and adoption failures, the learning record built from
// a basics batch, the step an action phase stands for, and the premium pet count.
import { errorText } from "@/lib/errorText";
import { t } from "@/lib/i18n";
import { normalizeClipKey } from "@/lib/clipKeys";
import type { LibraryEntry } from "./startup";

export type ItemResult = "pending" | "done" | "failed" | "skippedNoVideo";

export interface BasicsBatch {
  batchId: string;
  petId: string;
  clipKeys: string[];
  currentClipKey: string | null;
  itemResults: Record<string, ItemResult>;
  status: "active" | "complete" | "failed";
  createdAtMs: number;
  [member: string]: unknown;
}

export type LearningStep = "waiting" | "learning" | "practicing" | "done";
export type LearningPhase = "running" | "complete" | "failed" | "waiting-generation";

export interface LearningRecord {
  phase: LearningPhase;
  done: number;
  total: number;
  steps: { clipKey: string; step: LearningStep }[];
  queueClipKeys: string[];
  currentClipKey: string | null;
  batchId?: string;
  finished: boolean;
  error: string | null;
  autoMode: boolean;
  missingVideoKeys: string[];
  sitMissingFromBatch?: boolean;
}

export const LEARN_FALLBACK = "Could not learn this action.";

export const newLearningRecord = (): LearningRecord => ({
  phase: "running",
  missingVideoKeys: [],
  done: 0,
  total: 0,
  steps: [],
  finished: false,
  error: null,
  queueClipKeys: [],
  currentClipKey: null,
  autoMode: false,
});

/** The record a run starts from: done keys counted, the others waiting. */
export function recordFromBatch(batch: BasicsBatch): Partial<LearningRecord> {
  const keys = batch.clipKeys;
  const sitMissing = !keys.some((k) => normalizeClipKey(k) === "sit_idle");
  return {
    done: keys.filter((k) => batch.itemResults[k] === "done").length,
    total: keys.length,
    steps: keys.map((clipKey) => ({ clipKey, step: batch.itemResults[clipKey] === "done" ? "done" : "waiting" })),
    queueClipKeys: [...keys],
    currentClipKey: batch.currentClipKey ?? null,
    batchId: batch.batchId,
    missingVideoKeys: sitMissing ? ["sit_idle"] : [],
    sitMissingFromBatch: sitMissing,
  };
}

/** The batch's keys still to learn: pending or failed. */
export const openKeys = (batch: BasicsBatch) =>
  batch.clipKeys.filter((k) => batch.itemResults[k] === "pending" || batch.itemResults[k] === "failed");

const PHASE_STEPS: Record<string, LearningStep> = {
  starting: "learning",
  queued: "learning",
  generating: "learning",
  downloading: "learning",
  user_queued: "waiting",
  process_queued: "waiting",
  processing: "practicing",
  ready: "done",
};

/** The learning step an action phase stands for; null for phases that say nothing. */
export const stepOfPhase = (phase: string): LearningStep | null => PHASE_STEPS[phase] ?? null;

/** A checkout failure as the offer shows it. */
export function checkoutErrorText(err: unknown): string {
  const text = errorText(err, "");
  if (text.includes("premium_checkout:not_signed_in")) return t("settings_pets_premium_adopt_sign_in_body");
  if (text.includes("premium_checkout:account_changed")) return t("settings_pets_premium_adopt_account_changed");
  if (text.includes("Premium Pack is not available") || text.includes("Payment is disabled")) {
    return t("settings_pets_premium_adopt_pack_unavailable");
  }
  return t("settings_pets_premium_adopt_checkout_failed");
}

const ADOPT_CODES: Record<string, string> = {
  "premium_adopt:not_signed_in": "settings_pets_premium_adopt_sign_in",
  "premium_adopt:no_entitlement": "settings_pets_premium_adopt_unlock_hint",
  "premium_adopt:verify_failed": "settings_pets_premium_adopt_verify_failed",
  "premium_adopt:account_changed": "settings_pets_premium_adopt_account_changed",
  "premium_adopt:unknown_pack": "settings_pets_premium_adopt_refresh_catalog",
};

/** An adoption failure as the form shows it: premium codes in words, other texts unchanged. */
export function adoptErrorText(err: unknown): string {
  const text = errorText(err, "").trim();
  const key = ADOPT_CODES[text];
  if (key) return t(key);
  return text || "Adopt failed";
}

/** Distinct public premium pets of the library list. */
export function premiumPetCount(list: readonly LibraryEntry[]): number {
  return new Set(list.filter((e) => e.isPrivate !== true && e.publicPack === "premium").map((e) => e.id)).size;
}
