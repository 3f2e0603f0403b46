// The administrator's "Action options" menu in the preview's header: regenerate, mock generation,
// the raw and ZIP exports and delete. Opening it has the board read again.
import { useEffect, useRef, useState } from "react";
import type { MenuItem, MenuItemId } from "@/features/control-panel/actions/utils/actionsAdmin";

export function AdminMenu({
  items,
  boardRead,
  onOpen,
  onChoose,
}: {
  items: MenuItem[];
  /** The board has answered at least once (tests wait for it). */
  boardRead: boolean;
  onOpen(): void;
  onChoose(id: MenuItemId): void;
}) {
  const [open, setOpen] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && setOpen(false);
    document.addEventListener("mousedown", onDown);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onDown);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  return (
    <div className="control-panel-actions-menu" ref={ref} data-board-read={boardRead}>
      <button
        type="button"
        className="control-panel-soft-btn"
        aria-label="Action options"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          if (!open) onOpen();
          setOpen(!open);
        }}
      >
        ⋯
      </button>
      {open && (
        <div className="control-panel-actions-menu-list" role="menu">
          {items.map((item) => (
            <button
              key={item.id}
              type="button"
              role="menuitem"
              data-item={item.id}
              className={`control-panel-actions-menu-item${item.destructive ? " is-destructive" : ""}`}
              disabled={!item.enabled}
              onClick={() => onChoose(item.id)}
            >
              {item.spinner && <span className="control-panel-spinner" aria-hidden="true" />}
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
