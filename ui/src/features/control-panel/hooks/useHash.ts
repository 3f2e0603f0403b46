// The location hash as a render input: the frame's tab and the actions route's clip focus.
import { useSyncExternalStore } from "react";

function subscribeHash(onChange: () => void): () => void {
  window.addEventListener("hashchange", onChange);
  return () => window.removeEventListener("hashchange", onChange);
}

export function useHash(): string {
  return useSyncExternalStore(subscribeHash, () => window.location.hash);
}
