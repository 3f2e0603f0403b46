// The panel's shared form controls: section, card, field, toggle switch, select, segmented
// control, draft text input, feature help and the error line of a failed control.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "@/lib/errorText";
import { t } from "@/lib/i18n";
import { sessionStore, useSession } from "@/features/control-panel/stores/session";

export function Section(props: {
  title?: ReactNode;
  middle?: ReactNode;
  action?: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
}) {
  const header = props.title !== undefined || props.middle !== undefined || props.action !== undefined;
  return (
    <section className="control-panel-section">
      {header && (
        <div className="control-panel-section-header">
          {props.title !== undefined && <h2 className="control-panel-section-title">{props.title}</h2>}
          {props.middle}
          {props.action}
        </div>
      )}
      {props.hint !== undefined && <p className="control-panel-hint">{props.hint}</p>}
      {props.children}
    </section>
  );
}

export function Card({ children, className = "" }: { children: ReactNode; className?: string }) {
  return <div className={`control-panel-card ${className}`.trim()}>{children}</div>;
}

export function Field(props: { label: ReactNode; hint?: ReactNode; children: ReactNode; labelFor?: string }) {
  return (
    <div className="control-panel-field">
      <div>
        <label className="control-panel-field-label" htmlFor={props.labelFor}>
          {props.label}
        </label>
        {props.hint !== undefined && <div className="control-panel-hint">{props.hint}</div>}
      </div>
      <div className="control-panel-field-control">{props.children}</div>
    </div>
  );
}

export function Toggle(props: {
  checked: boolean;
  onChange(next: boolean): void;
  label: string;
  title?: string;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      className={`control-panel-toggle${props.checked ? " is-active" : ""}`}
      aria-checked={props.checked}
      aria-label={props.label}
      title={props.title}
      disabled={props.disabled}
      onClick={(e) => {
        props.onChange(!props.checked);
        e.currentTarget.blur();
      }}
    >
      <span className="control-panel-toggle-knob" />
    </button>
  );
}

export function Select<V extends string>(props: {
  value: V;
  options: readonly (readonly [V, string])[];
  onChange(next: V): void;
  label: string;
  title?: string;
  id?: string;
}) {
  return (
    <select
      id={props.id}
      className="control-panel-select"
      aria-label={props.label}
      title={props.title}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value as V)}
    >
      {props.options.map(([value, label]) => (
        <option key={value} value={value}>
          {label}
        </option>
      ))}
    </select>
  );
}

export function Segmented<V extends string>(props: {
  value: V;
  options: readonly (readonly [V, ReactNode])[];
  onSelect(v: V): void;
  title(v: V): string;
  label?: string;
  className?: string;
}) {
  return (
    <div className={props.className ?? "control-panel-segmented"} role="tablist" aria-label={props.label}>
      {props.options.map(([v, content]) => (
        <button
          key={v}
          type="button"
          role="tab"
          aria-selected={v === props.value}
          className={v === props.value ? "is-active" : undefined}
          title={props.title(v)}
          onClick={() => props.onSelect(v)}
        >
          {content}
        </button>
      ))}
    </div>
  );
}

/**
 * A text field whose unsaved text survives reloads under its draft key: typing writes the draft,
 * leaving the field (or Enter) commits a changed text and drops the draft, Escape drops it.
 */
export function DraftTextInput(props: {
  value: string;
  onCommit(text: string): void;
  draftKey?: string;
  label: string;
  placeholder?: string;
  inputMode?: "numeric" | "decimal" | "url" | "text";
  className?: string;
}) {
  const stored = useSession((s) => (props.draftKey ? s.textDrafts[props.draftKey] : undefined));
  const [local, setLocal] = useState<string | null>(null);
  const draft = props.draftKey ? stored : (local ?? undefined);
  const setDraft = (v: string | null) => (props.draftKey ? sessionStore.setTextDraft(props.draftKey, v) : setLocal(v));
  const shown = draft ?? props.value;
  return (
    <input
      className={props.className ?? "control-panel-input"}
      aria-label={props.label}
      placeholder={props.placeholder}
      inputMode={props.inputMode}
      type={props.inputMode === "url" ? "url" : "text"}
      value={shown}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={() => {
        if (draft !== undefined && draft !== props.value) props.onCommit(draft);
        setDraft(null);
      }}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        else if (e.key === "Escape") setDraft(null);
      }}
    />
  );
}

export function FeatureHelp({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!open) return;
    const close = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", close, true);
    return () => document.removeEventListener("pointerdown", close, true);
  }, [open]);
  return (
    <span className="control-panel-feature-help" ref={ref}>
      <button
        type="button"
        className="control-panel-info-btn"
        aria-label={t("settings_feature_help")}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        i
      </button>
      {open && (
        <div className="control-panel-popover" role="dialog" aria-label={t("settings_feature_help_title")}>
          <strong>{t("settings_feature_help_title")}</strong>
          <p>{text}</p>
        </div>
      )}
    </span>
  );
}

/** The error line beside a control whose last command failed. */
export function ErrorLine({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <span className="control-panel-error" role="alert">
      {text}
    </span>
  );
}

/**
 * Runs a control's command and keeps its failure text until the control's next success.
 * Returns [run, errorText].
 */
export function useFailure(
  fallback = "Something went wrong. Try again.",
): [(work: () => Promise<unknown>) => void, string | null] {
  const [error, setError] = useState<string | null>(null);
  const run = useCallback(
    (work: () => Promise<unknown>) => {
      work().then(
        () => setError(null),
        (err: unknown) => setError(errorText(err, fallback)),
      );
    },
    [fallback],
  );
  return [run, error];
}
