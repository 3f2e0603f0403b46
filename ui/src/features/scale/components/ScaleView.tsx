// The scale panel page (route "/scale"): one slider for the pet's size. Every change is saved
// at once as its own patch; a refused save re-reads the preferences and the slider follows.
import { useEffect, useRef } from "react";
import { t } from "@/lib/i18n";
import { preferencesStore, usePreferences } from "@/stores/preferences/store";
import { scaleApi } from "@/features/scale/api";
import "./scale.css";

export const CLOSE_GUARD_MS = 350;
export const SCALE_MIN = 0.5;
export const SCALE_MAX = 1.5;
export const SCALE_STEP = 0.02;

/** Rounds to the slider's steps and keeps it within its range. */
export function normalizeScale(value: number): number {
  const stepped = Math.round(value / SCALE_STEP) * SCALE_STEP;
  return Math.min(SCALE_MAX, Math.max(SCALE_MIN, Number(stepped.toFixed(2))));
}

export function ScaleView() {
  const api = scaleApi;
  const scale = usePreferences((s) => s.prefs.scale);
  const guardUntil = useRef(-Infinity);

  useEffect(() => {
    const hide = () => void api.hideScalePanel().catch(() => undefined);
    const offs = [
      api.onOpen(() => {
        guardUntil.current = performance.now() + CLOSE_GUARD_MS;
      }),
      api.onBlur(() => {
        if (performance.now() >= guardUntil.current) hide();
      }),
    ];
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" || e.key === "Enter") hide();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      offs.forEach((off) => off());
      window.removeEventListener("keydown", onKey);
    };
  }, [api]);

  const onChange = (value: number) => {
    const state = preferencesStore.getState();
    const next = normalizeScale(value);
    if (next === state.prefs.scale) return;
    state.save({ ...state.prefs, scale: next }).catch((err) => console.error("[scale] saving the scale failed", err));
  };

  return (
    <div className="scale-page">
      <div className="scale-panel" role="group" aria-label={t("scale_panel_aria")}>
        <input
          type="range"
          className="scale-slider"
          min={SCALE_MIN}
          max={SCALE_MAX}
          step={SCALE_STEP}
          value={scale}
          aria-label={t("scale_slider_aria")}
          onChange={(e) => onChange(Number(e.target.value))}
          autoFocus
        />
        <span className="scale-value">{Math.round(scale * 100)}%</span>
      </div>
    </div>
  );
}

export default ScaleView;
