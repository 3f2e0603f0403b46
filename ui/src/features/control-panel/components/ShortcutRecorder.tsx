// The screenshot shortcut recorder: click, then press a key with Super, Control or Alt held.
import { useEffect, useRef, useState } from "react";
import { t } from "@/lib/i18n";
import {
  displayAccelerator,
  isMacPlatform,
  platformModifierText,
  recordKey,
} from "@/features/control-panel/utils/shortcut";

const mac = () => isMacPlatform(typeof navigator === "undefined" ? "" : navigator.platform);

export function ShortcutRecorder(props: { value: string; onRecorded(accelerator: string): void }) {
  const [recording, setRecording] = useState(false);
  const [needsModifier, setNeedsModifier] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const onRecorded = useRef(props.onRecorded);
  onRecorded.current = props.onRecorded;

  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const step = recordKey(e);
      if (step.kind === "cancel") setRecording(false);
      else if (step.kind === "needsModifier") setNeedsModifier(true);
      else if (step.kind === "done") {
        setRecording(false);
        button.current?.blur();
        onRecorded.current(step.accelerator);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [recording]);

  const label = !recording
    ? displayAccelerator(props.value, mac())
    : needsModifier
      ? platformModifierText(t("shortcut_needs_modifier"), mac())
      : t("shortcut_press_combo");
  return (
    <button
      ref={button}
      type="button"
      className={`control-panel-shortcut-field${recording ? " is-recording" : ""}`}
      title={recording ? t("shortcut_record_click") : t("shortcut_record_title")}
      onClick={() => {
        setNeedsModifier(false);
        setRecording(true);
      }}
      onBlur={() => setRecording(false)}
    >
      {label}
    </button>
  );
}
