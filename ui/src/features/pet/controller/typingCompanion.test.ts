// The typing companion on fake time with a real clip player: when pulses are taken, what ends
// it, and that a strip finishing its decode after the end draws nothing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, settle } from "@/testing/async";
import { assetUrl, clips, decode, drawn, fakePetDeps, installCanvasStub } from "@/features/pet/testing/harness";
import { buildClipCatalog, emptyCatalog, TYPING_CLIP_KEY, type PlayableClip } from "@/features/pet/utils/clips";
import type { FrameDecoder } from "@/lib/playback/frameCache";
import { ClipPlayer } from "./clipPlayer";
import { SleepWatch } from "./sleepWatch";
import { TypingCompanion, type TypingHost } from "./typingCompanion";

beforeEach(() => installCanvasStub());
afterEach(() => vi.restoreAllMocks());

function companionWith(decoder: FrameDecoder = decode) {
  const fake = fakePetDeps();
  fake.deps.decode = decoder;
  const sleep = new SleepWatch(fake.time.clock);
  const player = new ClipPlayer(fake.deps, sleep, {
    hideSeek: () => false,
    packageRequest: () => 1,
    petRevealed: () => true,
    startupEntrance: () => false,
    dragging: () => false,
    onNoClipsLeft: () => undefined,
    changed: () => undefined,
    lettersMoved: () => undefined,
  });
  player.frame.attach(document.createElement("div"));
  const catalog = { ...emptyCatalog("cat-1"), ...buildClipCatalog("cat-1", clips(), [], assetUrl) };
  player.adopt(catalog);
  const state = { busy: false, strip: catalog.typingClip as PlayableClip | null };
  const host = {
    typingClip: () => state.strip,
    busy: () => state.busy,
    packageRequest: () => 1,
    species: () => "cat",
    changed: () => undefined,
    symbolsChanged: vi.fn(),
  } satisfies TypingHost;
  const typing = new TypingCompanion(fake.deps, player, sleep, host);
  return { fake, player, sleep, state, typing };
}

describe("typing companion", () => {
  it.each([
    ["busy (entering, dragged, hidden)", (s: ReturnType<typeof companionWith>) => (s.state.busy = true)],
    ["asleep", (s: ReturnType<typeof companionWith>) => s.sleep.setAsleep(true)],
    [
      "switched off",
      (s: ReturnType<typeof companionWith>) =>
        void s.fake.deps.prefs.save({ ...s.fake.prefs, typingCompanionEnabled: false }),
    ],
    ["without a strip", (s: ReturnType<typeof companionWith>) => (s.state.strip = null)],
    [
      "while a requested clip plays",
      (s: ReturnType<typeof companionWith>) => void s.player.start({ clipKey: "lick_paw" }),
    ],
  ])("ignores pulses when %s", async (_name, arrange) => {
    const s = companionWith();
    arrange(s);
    await settle(1);
    s.typing.onPulse();
    expect(s.typing.typing).toBe(false);
    expect(s.player.clipKey).not.toBe(TYPING_CLIP_KEY);
  });

  it("takes over an idle clip and ends when its strip is rebuilt", async () => {
    const s = companionWith();
    await s.player.start({ clipKey: "sit_idle", fromAuto: true });
    s.typing.onPulse();
    expect(s.player.clipKey).toBe(TYPING_CLIP_KEY);
    expect(s.typing.symbols).toHaveLength(1);
    s.typing.catalogChanged(); // same strip: it goes on
    expect(s.typing.typing).toBe(true);
    s.state.strip = { ...s.state.strip!, version: 6 };
    s.typing.catalogChanged();
    expect(s.typing.typing).toBe(false);
    expect(s.player.clipKey).toBeNull();
    expect(s.typing.symbols).toEqual([]);
  });

  it("a strip decoded after the companion ended draws nothing", async () => {
    const held = deferred<HTMLImageElement>();
    const s = companionWith((url) => (url.includes("typing") ? held.promise : decode(url)));
    s.typing.onPulse();
    s.typing.stop(true);
    held.resolve(await decode("typing"));
    await settle();
    expect(drawn.filter((src) => src.includes("typing"))).toEqual([]);
  });
});
