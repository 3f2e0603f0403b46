// Start-up readiness, which every window waits for: the "startup-ready" event with the pet
// library snapshot, and the snapshot read for a page that starts after the event went out.
import { bridge, registerMockReplies, type Bridge, type Unsubscribe } from "@/lib/bridge";
import type { PetLibrarySnapshot } from "@/types";

export function mockLibrarySnapshot(): PetLibrarySnapshot {
  return {
    ready: true,
    pets: [],
    sessionStatus: "signedOut",
    petListOk: false,
    petListError: null,
    creditsPrefetched: false,
    networkTasks: [],
  };
}

export function createStartupApi({ call, listenConfirmed }: Bridge = bridge) {
  const getPetLibrarySnapshot = () => call<PetLibrarySnapshot>("get_pet_library_snapshot");

  /**
   * Listens for "startup-ready", then reads the current snapshot: the handler gets the event's
   * snapshot, and the one read unless an event came first (the read may predate it).
   */
  async function subscribeStartupReady(handler: (snapshot: PetLibrarySnapshot) => void): Promise<Unsubscribe> {
    let eventSeen = false;
    const unsubscribe = await listenConfirmed<PetLibrarySnapshot>("startup-ready", (snapshot) => {
      eventSeen = true;
      handler(snapshot);
    });
    try {
      const snapshot = await getPetLibrarySnapshot();
      if (!eventSeen) handler(snapshot);
    } catch {
      // the event will still come
    }
    return unsubscribe;
  }

  return { getPetLibrarySnapshot, subscribeStartupReady };
}

export type StartupApi = ReturnType<typeof createStartupApi>;
export const startupApi = createStartupApi();

registerMockReplies({ get_pet_library_snapshot: mockLibrarySnapshot });
