// The control panel: the splash until the start-up has hydrated, then the frame with its header
// (brand, update button; a press on the header drags the window), the bar of five tabs and one
// scrolling content area per tab; the forced-update overlay covers everything.
import { useEffect, useState, type ComponentType, type ReactNode } from "react";
import { startDragFromRegion } from "@/lib/bridge";
import { t } from "@/lib/i18n";
import { printTovalinDebugHint } from "@/lib/trace";
import { usePreferences } from "@/stores/preferences/store";
import { ActionsArea } from "@/features/control-panel/actions/components/ActionsArea";
import { useHash } from "@/features/control-panel/hooks/useHash";
import { useScrollMemory } from "@/features/control-panel/hooks/useScrollMemory";
import { PetsTab } from "@/features/control-panel/pets/components/PetsTab";
import { selectTab } from "@/features/control-panel/stores/frame";
import { useSnapshot, useStartupBoard } from "@/features/control-panel/stores/startup";
import { TABS, TAB_LABEL_KEYS, tabOfHash, type Tab } from "@/features/control-panel/utils/routes";
import { CareTab } from "./CareTab";
import { Segmented } from "./controls";
import { GeneralTab } from "./GeneralTab";
import { ControlPanelPetsProvider } from "./PetsProvider";
import { TasksTab } from "./TasksTab";
import { ForcedUpdateOverlay, UpdateButton } from "./Updates";

export const TITLE_LOGO_SRC = "/brand/title-logo.webp";

/** True once the frame may show: boot ready, preferences loaded, start-up no longer loading. */
function useFrameReady(): boolean {
  const bootReady = useSnapshot((s) => s.bootReady);
  const prefsLoading = usePreferences((s) => s.loading);
  const boardPending = useStartupBoard((s) => s.managed && s.status === "loading");
  return bootReady && !prefsLoading && !boardPending;
}

function Splash() {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => printTovalinDebugHint(), []);
  return (
    <output className="boot-splash" aria-busy="true" aria-label="Loading">
      <img
        src={TITLE_LOGO_SRC}
        alt=""
        style={{ opacity: loaded ? 1 : 0.35 }}
        onLoad={() => setLoaded(true)}
        onError={() => setLoaded(true)}
      />
    </output>
  );
}

function Header() {
  const [logoFailed, setLogoFailed] = useState(false);
  const title = t("control_panel_title");
  return (
    <header className="control-panel-header" onPointerDown={startDragFromRegion}>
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
      <div className="control-panel-header-actions">
        <UpdateButton />
      </div>
    </header>
  );
}

const PREFERENCE_TABS: Partial<Record<Tab, ComponentType>> = { care: CareTab, tasks: TasksTab, general: GeneralTab };

function TabIcon() {
  return (
    <svg width="12" height="12" viewBox="0 0 12 12" aria-hidden="true">
      <circle cx="6" cy="6" r="4" fill="currentColor" />
    </svg>
  );
}

function TabContent({ tab }: { tab: Tab }) {
  const ref = useScrollMemory<HTMLDivElement>(`tab:${tab}`);
  const prefsLoading = usePreferences((s) => s.loading);
  const View = PREFERENCE_TABS[tab];
  return (
    <div ref={ref} className={`control-panel-scroll is-${tab}`} data-tab={tab}>
      <div className="control-panel-tab-body">{View && !prefsLoading ? <View /> : null}</div>
    </div>
  );
}

/** The pets and actions tabs stay mounted, hidden when not current, so their state survives. */
function KeptTab({ tab, current, children }: { tab: Tab; current: boolean; children: ReactNode }) {
  const ref = useScrollMemory<HTMLDivElement>(`tab:${tab}`);
  return (
    <div ref={ref} className={`control-panel-scroll is-${tab}`} hidden={!current} data-tab={tab}>
      <div className="control-panel-tab-body">{children}</div>
    </div>
  );
}

function Frame() {
  const hash = useHash();
  const tab = tabOfHash(hash);
  return (
    <div className="control-panel-shell" data-theme="minimal">
      <Header />
      <Segmented
        className="control-panel-tabs"
        value={tab}
        label={t("control_panel_title")}
        options={TABS.map((id) => [id, <TabLabel key={id} tab={id} current={id === tab} />] as const)}
        title={(id) => t("settings_tab_switch", { label: t(TAB_LABEL_KEYS[id]) })}
        onSelect={selectTab}
      />
      <KeptTab tab="pets" current={tab === "pets"}>
        <PetsTab />
      </KeptTab>
      <KeptTab tab="actions" current={tab === "actions"}>
        <ActionsArea current={tab === "actions"} />
      </KeptTab>
      {tab !== "pets" && tab !== "actions" && <TabContent key={tab} tab={tab} />}
    </div>
  );
}

function TabLabel({ tab, current }: { tab: Tab; current: boolean }) {
  return (
    <>
      {current && <TabIcon />}
      {t(TAB_LABEL_KEYS[tab])}
    </>
  );
}

export function ControlPanelFrame() {
  const ready = useFrameReady();
  useEffect(() => {
    document.body.dataset.route = ready ? "control-panel" : "splash";
  }, [ready]);
  if (!ready) return <Splash />;
  return (
    <ControlPanelPetsProvider>
      <Frame />
      <ForcedUpdateOverlay />
    </ControlPanelPetsProvider>
  );
}
