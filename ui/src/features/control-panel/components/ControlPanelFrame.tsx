// The control panel's frame: the rounded shell with its header (brand and title logo). The tab
// bar and the tabs mount into it as they are built.
import { useEffect, useState } from "react";
import { t } from "@/lib/i18n";

export const TITLE_LOGO_SRC = "/brand/title-logo.webp";

export function ControlPanelFrame() {
  const [logoFailed, setLogoFailed] = useState(false);
  const title = t("control_panel_title");

  useEffect(() => {
    document.body.dataset.route = "control-panel";
  }, []);

  return (
    <div className="control-panel-shell" data-theme="minimal">
      <header className="control-panel-header">
        <div className="control-panel-header-brand">
          <span className="control-panel-brand-powered-by">Powered by</span>
          {logoFailed ? (
            <h1 className="control-panel-brand-fallback">{title}</h1>
          ) : (
            <img
              className="control-panel-brand-logo"
              src={TITLE_LOGO_SRC}
              alt={title}
              draggable={false}
              onError={() => setLogoFailed(true)}
            />
          )}
        </div>
      </header>
      <div className="control-panel-scroll" />
    </div>
  );
}
