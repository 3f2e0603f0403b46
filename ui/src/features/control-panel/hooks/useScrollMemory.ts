// Scroll memory of a scroll container: restores the stored position when first shown and keeps
// re-applying it while content loads, until it holds or the user takes over; then stores the
// position 150 ms after scrolling stops, and when the container or the page goes away.
import { useEffect, useRef } from "react";
import { sessionStore } from "@/features/control-panel/stores/session";

export const SCROLL_STORE_DELAY_MS = 150;

export function useScrollMemory<T extends HTMLElement>(scrollKey: string) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const target = sessionStore.getState().scrollPositions[scrollKey] ?? 0;
    let restoring = target > 0;
    let timer: number | undefined;
    const store = () =>
      sessionStore.update((s) => ({
        scrollPositions: { ...s.scrollPositions, [scrollKey]: Math.max(0, el.scrollTop) },
      }));
    const apply = () => {
      if (!restoring) return;
      el.scrollTop = target;
      if (Math.abs(el.scrollTop - target) <= 1) restoring = false;
    };
    const stopRestoring = () => void (restoring = false);
    const onScroll = () => {
      if (restoring) return;
      window.clearTimeout(timer);
      timer = window.setTimeout(store, SCROLL_STORE_DELAY_MS);
    };
    const onHidden = () => document.visibilityState === "hidden" && store();
    apply();
    const resize = new ResizeObserver(apply);
    resize.observe(el);
    const mutation = new MutationObserver(apply);
    mutation.observe(el, { childList: true, subtree: true });
    const userEvents = ["wheel", "touchstart", "pointerdown", "keydown"] as const;
    userEvents.forEach((e) => el.addEventListener(e, stopRestoring, { passive: true }));
    el.addEventListener("load", apply, true);
    el.addEventListener("scroll", onScroll, { passive: true });
    document.addEventListener("visibilitychange", onHidden);
    window.addEventListener("pagehide", store);
    return () => {
      window.clearTimeout(timer);
      if (!restoring) store();
      resize.disconnect();
      mutation.disconnect();
      userEvents.forEach((e) => el.removeEventListener(e, stopRestoring));
      el.removeEventListener("load", apply, true);
      el.removeEventListener("scroll", onScroll);
      document.removeEventListener("visibilitychange", onHidden);
      window.removeEventListener("pagehide", store);
    };
  }, [scrollKey]);
  return ref;
}
