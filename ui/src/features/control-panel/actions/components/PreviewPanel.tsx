// The preview panel of the selected action: its heading and the state panel (progress, waiting,
// the looping preview of an installed clip, or what it takes to teach it); for administrators the
// action menu in the header and the pipeline as the footer.
import type { ReactNode } from "react";
import { WEB_ORIGIN } from "@/config";
import { t } from "@/lib/i18n";
import type {
  ActionView,
  CostLine as CostLineValue,
  PaymentHint,
  PreviewClip,
} from "@/features/control-panel/actions/utils/actions";
import { ClipPreview } from "./ClipPreview";
import { CostLine, openSite, PaymentBlock } from "./PaymentBlock";

/** What the state panel needs to know about the selected action. */
export interface SelectedAction {
  key: string;
  label: string;
  view: ActionView;
  installed: boolean;
  clip: PreviewClip | null;
  allowed: boolean;
  needsPoses: boolean;
  cost: CostLineValue;
  shortOfTreats: boolean;
  paymentHint: PaymentHint | null;
  /** The last try failed (the state's error, or the teach request's): the button reads Teach again. */
  retry: boolean;
}

export const posesUrl = (petId: string) =>
  `${WEB_ORIGIN}/dashboard/pets/${encodeURIComponent(petId)}?step=pose&source=app`;

function Ring({ percent, label }: { percent: number | null; label: string }) {
  const r = 40.5;
  const c = 2 * Math.PI * r;
  return (
    <div
      className={`control-panel-actions-ring${percent === null ? " is-indeterminate" : ""}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
    >
      <svg width="88" height="88" viewBox="0 0 88 88" aria-hidden="true">
        <circle cx="44" cy="44" r={r} fill="none" strokeWidth="7" className="control-panel-actions-ring-track" />
        <circle
          cx="44"
          cy="44"
          r={r}
          fill="none"
          strokeWidth="7"
          className="control-panel-actions-ring-value"
          strokeDasharray={c}
          strokeDashoffset={percent === null ? c * 0.75 : c * (1 - percent / 100)}
          transform="rotate(-90 44 44)"
        />
      </svg>
      {percent !== null && <span className="control-panel-actions-ring-text">{percent}%</span>}
    </div>
  );
}

function StatePanel(props: {
  petId: string;
  action: SelectedAction;
  teachingBasics: boolean;
  signedIn: boolean;
  live: boolean;
  species?: string;
  onTeach(): void;
}) {
  const { action, teachingBasics } = props;
  const { view } = action;
  const error = view.error ? (
    <p className="control-panel-error" role="alert">
      {view.error}
    </p>
  ) : null;
  if (view.kind === "progress") {
    return (
      <div className="control-panel-actions-state" data-state="progress">
        <Ring percent={view.percent} label={view.label} />
        {!teachingBasics && <p className="control-panel-actions-state-label">{view.label}</p>}
        {error}
      </div>
    );
  }
  if (view.kind === "waiting") {
    return (
      <div className="control-panel-actions-state" data-state="waiting">
        {teachingBasics && <Ring percent={null} label={view.label} />}
        <p className="control-panel-actions-state-label">{view.label}</p>
      </div>
    );
  }
  if (action.installed || view.kind === "ready") {
    return (
      <div className="control-panel-actions-state" data-state="learned">
        {action.clip ? (
          <ClipPreview key={action.clip.key} clip={action.clip} live={props.live} species={props.species} />
        ) : (
          <p className="control-panel-actions-state-label">{t("settings_actions_status_local_ready")}</p>
        )}
        {error}
        {action.paymentHint && <PaymentBlock hint={action.paymentHint} />}
      </div>
    );
  }
  let teach = null;
  if (action.allowed && !view.busy) {
    if (action.needsPoses) {
      teach = (
        <>
          <button type="button" className="control-panel-primary-btn" onClick={() => openSite(posesUrl(props.petId))}>
            {t("settings_actions_generate_poses")}
          </button>
          <p className="control-panel-hint">{t("settings_actions_poses_refresh_hint")}</p>
        </>
      );
    } else if (action.paymentHint) {
      teach = <PaymentBlock hint={action.paymentHint} />;
    } else if (!teachingBasics) {
      teach = (
        <>
          <CostLine line={action.cost} />
          {action.shortOfTreats ? (
            <PaymentBlock hint={null} hideAmounts />
          ) : (
            <button type="button" className="control-panel-primary-btn" onClick={props.onTeach}>
              {t(action.retry ? "settings_actions_retry" : "settings_actions_generate")}
            </button>
          )}
        </>
      );
    }
  }
  return (
    <div className="control-panel-actions-state" data-state="teach">
      {error ??
        (!action.allowed && (
          <p className="control-panel-hint">
            {t(props.signedIn ? "settings_actions_owner_required" : "settings_actions_sign_in_required")}
          </p>
        ))}
      {teach}
    </div>
  );
}

export function PreviewPanel(props: {
  petId: string;
  action: SelectedAction | null;
  teachingBasics: boolean;
  signedIn: boolean;
  live: boolean;
  species?: string;
  onTeach(): void;
  menu?: ReactNode;
  footer?: ReactNode;
}) {
  const { action } = props;
  return (
    <div className="control-panel-actions-preview" aria-live="polite">
      <div className="control-panel-actions-preview-header">
        <h3 className="control-panel-actions-preview-title">
          {t("settings_actions_preview")} · <span>{action?.label || "—"}</span>
        </h3>
        {props.menu}
      </div>
      {action ? (
        <StatePanel {...props} action={action} />
      ) : (
        <p className="control-panel-hint">{t("settings_actions_preview_empty")}</p>
      )}
      {props.footer}
    </div>
  );
}
