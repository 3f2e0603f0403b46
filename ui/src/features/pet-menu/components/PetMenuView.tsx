// The pet menu page (route "/pet-menu"): a small context menu with the web search, the control
// panel, the pet's actions, hide-and-seek, "Make My Own", the scale panel, hiding the pet, a
// screenshot and exit. Menu and menuitem roles; arrow keys move the highlight, Enter chooses,
// Escape asks to close, the Actions submenu opens on hover, click or ArrowRight.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { WEB_ORIGIN } from "@/config";
import { t } from "@/lib/i18n";
import { messageLocale } from "@/lib/locale";
import { petMenuApi } from "@/features/pet-menu/api";
import { PetMenuModel } from "@/features/pet-menu/utils/model";
import { Icon, type IconName } from "./icons";
import "./petMenu.css";

interface Item {
  id: string;
  label: string;
  icon?: IconName;
  hint?: string;
  dim?: boolean;
  disabled?: boolean;
  submenu?: boolean;
  separatorBefore?: boolean;
  /** The command; `hides` calls `hide_pet_menu` again after it succeeded. */
  run?: () => Promise<unknown>;
  hides?: boolean;
}

export function customizationLink(origin: string = WEB_ORIGIN): string {
  const url = new URL("/tools/desktop-brindlecraft", origin);
  url.searchParams.set("source", "app");
  return url.toString();
}

export function PetMenuView() {
  const api = petMenuApi;
  const model = useMemo(() => new PetMenuModel(api, () => performance.now(), messageLocale), [api]);
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(-1);
  const [subOpen, setSubOpen] = useState(false);
  const [subActive, setSubActive] = useState(-1);
  const panelRef = useRef<HTMLDivElement | null>(null);

  useEffect(() => {
    const offs = [
      api.onMenuOpen(() => {
        setQuery("");
        setActive(-1);
        setSubOpen(false);
        model.onOpen();
      }),
      api.onSelectionChanged(() => void model.rebuild()),
      api.onBlur(() => model.onBlur()),
    ];
    return () => offs.forEach((off) => off());
  }, [api, model]);

  useEffect(() => {
    if (state.open) panelRef.current?.focus();
  }, [state.open, state.openings]);

  const { contents } = state;
  const actionsEmpty = contents.basics.length === 0 && contents.extended.length === 0;

  const choose = (item: Item) => {
    if (item.disabled || !item.run) return;
    if (item.submenu) return;
    model.requestClose();
    item
      .run()
      .then(() => (item.hides ? api.hidePetMenu().catch(() => undefined) : undefined))
      .catch((err) => console.error(`[pet-menu] ${item.id} failed`, err));
  };

  const actionItems: Item[] = [
    ...contents.basics.map<Item>((a) =>
      a.learned
        ? {
            id: `action-${a.clipKey}`,
            label: a.label,
            run: () => api.playPetAction(a.clipKey, contents.petId, contents.selectionRevision),
          }
        : {
            id: `teach-${a.clipKey}`,
            label: a.label,
            dim: true,
            hint: t("menu_action_teach"),
            run: () => api.openControlPanelWindow("actions", a.clipKey),
            hides: true,
          },
    ),
    ...contents.extended.map<Item>((a, i) => ({
      id: `action-${a.clipKey}`,
      label: a.label,
      separatorBefore: i === 0,
      run: () => api.playPetAction(a.clipKey, contents.petId, contents.selectionRevision),
    })),
  ];

  const items: Item[] = [
    {
      id: "control-panel",
      label: t("menu_control_panel"),
      icon: "cog",
      run: () => api.openControlPanelWindow("pets", null),
      hides: true,
    },
    { id: "actions", label: t("menu_actions"), icon: "play", submenu: true, disabled: actionsEmpty },
    ...(contents.hideSeekReady
      ? [
          {
            id: "hide-seek",
            label: t("menu_hide_seek_game"),
            icon: "ghost" as const,
            run: () => api.beginHideSeek(),
            hides: true,
          },
        ]
      : []),
    {
      id: "customize",
      label: t("menu_customize"),
      icon: "sparkles",
      run: () => api.openUrl(customizationLink()),
      hides: true,
    },
    { id: "scale", label: t("menu_scale_label"), icon: "scale", run: () => api.showScalePanel() },
    {
      id: "hide",
      label: t("menu_hide_pet"),
      icon: "eye-off",
      separatorBefore: true,
      run: () => api.setPetVisible(false),
      hides: true,
    },
    { id: "screenshot", label: t("menu_screenshot"), icon: "camera", run: () => api.startScreenshot(), hides: true },
    { id: "exit", label: t("menu_exit"), icon: "exit", run: () => api.requestPetExit(), hides: true },
  ];

  const submit = () => {
    const q = query.trim();
    if (!q) return;
    model.requestClose();
    api
      .searchWeb(q, "")
      .then(() => api.hidePetMenu().catch(() => undefined))
      .catch((err) => console.error("[pet-menu] search failed", err));
  };

  const move = (list: Item[], from: number, step: number) => {
    for (let i = 1; i <= list.length; i++) {
      const next = (from + step * i + list.length * 2) % list.length;
      if (!list[next].disabled) return next;
    }
    return from;
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      if (subOpen) setSubOpen(false);
      else model.requestClose();
      return;
    }
    const inSub = subOpen && subActive >= 0;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : -1;
      if (inSub) setSubActive(move(actionItems, subActive, step));
      else setActive(move(items, active, step));
    } else if (e.key === "ArrowRight" && items[active]?.submenu && !items[active].disabled) {
      setSubOpen(true);
      setSubActive(0);
    } else if (e.key === "ArrowLeft" && subOpen) {
      setSubOpen(false);
      setSubActive(-1);
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (inSub) choose(actionItems[subActive]);
      else if (items[active]?.submenu) {
        if (!items[active].disabled) {
          setSubOpen(true);
          setSubActive(0);
        }
      } else if (items[active]) choose(items[active]);
    }
  };

  if (!state.open) return <div className="pet-menu-page" aria-label={t("menu_window_aria")} />;

  return (
    <div
      className="pet-menu-page"
      aria-label={t("menu_window_aria")}
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) model.requestClose();
      }}
    >
      <div className="pet-menu-anchor" />
      <div
        key={state.openings}
        ref={panelRef}
        className="pet-menu-panel"
        role="menu"
        tabIndex={-1}
        aria-label={t("menu_window_aria")}
        onKeyDown={onKeyDown}
        onPointerDown={() => void api.focusMenuWindow().catch(() => undefined)}
      >
        <form
          className="pet-menu-search"
          role="search"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <input
            type="text"
            value={query}
            placeholder={t("menu_search_placeholder")}
            aria-label={t("menu_search_aria")}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              // typing stays in the field; only Escape reaches the menu
              if (e.key !== "Escape") e.stopPropagation();
            }}
          />
          <button type="submit" aria-label={t("menu_search_submit")} title={t("menu_search_submit")}>
            <Icon name="search" />
          </button>
        </form>
        {items.map((item, i) => (
          <MenuRow
            key={item.id}
            item={item}
            highlighted={i === active || (item.submenu === true && subOpen)}
            onHover={() => {
              setActive(i);
              if (item.submenu && !item.disabled) setSubOpen(true);
              else if (!item.submenu) setSubOpen(false);
            }}
            onChoose={() => {
              if (item.submenu) {
                if (!item.disabled) setSubOpen(true);
              } else choose(item);
            }}
          >
            {item.submenu && subOpen && (
              <div className="pet-menu-panel pet-menu-submenu" role="menu" aria-label={item.label}>
                {actionItems.map((a, j) => (
                  <MenuRow
                    key={a.id}
                    item={a}
                    highlighted={j === subActive}
                    onHover={() => setSubActive(j)}
                    onChoose={() => choose(a)}
                  />
                ))}
              </div>
            )}
          </MenuRow>
        ))}
      </div>
    </div>
  );
}

function MenuRow({
  item,
  highlighted,
  onHover,
  onChoose,
  children,
}: {
  item: Item;
  highlighted: boolean;
  onHover(): void;
  onChoose(): void;
  children?: ReactNode;
}) {
  const cls = ["pet-menu-item"];
  if (highlighted) cls.push("is-highlighted");
  if (item.dim) cls.push("is-dim");
  return (
    <>
      {item.separatorBefore && <div className="pet-menu-separator" role="separator" />}
      <div className="pet-menu-row">
        <div
          className={cls.join(" ")}
          role="menuitem"
          aria-disabled={item.disabled || undefined}
          aria-haspopup={item.submenu ? "menu" : undefined}
          data-item={item.id}
          onPointerEnter={onHover}
          onClick={(e) => {
            e.stopPropagation();
            onChoose();
          }}
        >
          {item.icon && <Icon name={item.icon} />}
          <span className="pet-menu-label">{item.label}</span>
          {item.hint && <span className="pet-menu-hint">{item.hint}</span>}
          {item.submenu && <Icon name="chevron" />}
        </div>
        {children}
      </div>
    </>
  );
}

export default PetMenuView;
