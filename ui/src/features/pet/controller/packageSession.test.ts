// The package session against a fake pet api: which package wins when selections overlap, what
// a failed runtime read leaves, and how a selection event is followed.
import { describe, expect, it, vi } from "vitest";
import { deferred, settle } from "@/testing/async";
import { fakePetDeps, type PetDepsOptions } from "@/features/pet/testing/harness";
import { PackageSession, type SessionHost } from "./packageSession";

function sessionWith(options: PetDepsOptions = {}) {
  const fake = fakePetDeps(options);
  const host = {
    disposed: () => false,
    petChanged: vi.fn(),
    reloadClips: vi.fn(),
    packageReset: vi.fn(),
    changed: vi.fn(),
  } satisfies SessionHost;
  return { fake, host, session: new PackageSession(fake.deps, host) };
}

const pkg = (petId: string, selectionRevision: number) => ({ petId, selectionRevision });

describe("package session", () => {
  it("a newer package applied while an older runtime read is out wins", async () => {
    const slow = deferred<unknown>();
    const { session, host } = sessionWith({
      overrides: {
        readPetRuntimeConfig: (petId) => (petId === "cat-1" ? slow.promise : Promise.resolve({ petId })),
      },
    });
    const older = session.apply(pkg("cat-1", 1), 1, "cat-1");
    await settle();
    await session.apply(pkg("dog-2", 2), 2, "dog-2");
    slow.resolve({ petId: "cat-1" });
    await older;
    expect(session.petId).toBe("dog-2");
    expect(session.runtime?.petId).toBe("dog-2");
    expect(session.hasPackage()).toBe(true);
    expect(host.petChanged.mock.calls).toEqual([["dog-2"]]); // cat-1 never became the pet
    expect(host.packageReset).toHaveBeenCalledTimes(2);
  });

  it("ignores older revisions and the package already loaded", async () => {
    const { session, fake } = sessionWith();
    await session.apply(pkg("cat-1", 4), 4, "cat-1");
    await session.apply(pkg("dog-2", 3), 3, "dog-2");
    await session.apply(pkg("cat-1", 4), 4, "cat-1");
    expect(fake.names().filter((n) => n === "readPetRuntimeConfig")).toHaveLength(1);
    expect(session.revision).toBe(4);
  });

  it("a failed runtime read leaves no package and fails the apply", async () => {
    const { session } = sessionWith({ overrides: { readPetRuntimeConfig: async () => "not an object" } });
    await expect(session.apply(pkg("cat-1", 1), 1, "cat-1")).rejects.toThrow("Invalid pet runtime config");
    expect(session.loadedPackage).toBeNull();
    expect(session.runtime).toBeNull();
    expect(session.hasPackage()).toBe(false);
  });

  it("follows the current selection, then the events; the same pet again lists its clips again", async () => {
    const { session, fake, host } = sessionWith();
    await session.followSelection();
    expect(fake.names()).toEqual([
      "onSelectionChanged",
      "refreshCurrentPet",
      "hidePetWindow",
      "readPetRuntimeConfig",
      "runtimeReady",
    ]);
    expect(session.petId).toBe("cat-1");

    fake.emit("pet-selection-changed", { petId: "cat-1", selectionRevision: 2, package: pkg("cat-1", 2) });
    expect(host.reloadClips).toHaveBeenCalledWith("cat-1");
    fake.emit("pet-selection-changed", { petId: "dog-2", selectionRevision: 5, package: pkg("dog-2", 5) });
    await settle();
    expect(session.petId).toBe("dog-2");
    expect(host.reloadClips).toHaveBeenCalledTimes(1);
  });

  it("is ready at once outside the shell, and inside it when start-up says so", () => {
    const outside = sessionWith();
    outside.fake.deps.inShell = false;
    expect(new PackageSession(outside.fake.deps, outside.host).startupReady).toBe(true);

    const { session, fake } = sessionWith();
    session.start();
    expect(session.startupReady).toBe(false);
    fake.startupReady(true);
    expect(session.startupReady).toBe(true);
  });
});
