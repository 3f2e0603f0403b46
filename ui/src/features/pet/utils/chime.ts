// The reminder chime: two short sine tones (C6, then E6) under one gain envelope, on a fresh
// audio context closed again 650 ms later. Best effort: any failure is silent but traced.

export type AudioContextFactory = () => AudioContext;

export function browserAudioContext(): AudioContext {
  const Ctor =
    window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  if (!Ctor) throw new Error("no audio output");
  return new Ctor();
}

export function playChime(
  create: AudioContextFactory,
  later: (fn: () => void, ms: number) => void,
  trace: (message: string, data?: unknown) => void,
): void {
  try {
    const ctx = create();
    // a context made without a gesture may start suspended; ask it to run
    if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);
    const t = ctx.currentTime;
    const gain = ctx.createGain();
    gain.connect(ctx.destination);
    gain.gain.setValueAtTime(0.0001, t);
    gain.gain.exponentialRampToValueAtTime(0.16, t + 0.018);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.44);
    const tone = (freq: number, from: number, to: number) => {
      const osc = ctx.createOscillator();
      osc.type = "sine";
      osc.frequency.setValueAtTime(freq, t);
      osc.connect(gain);
      osc.start(t + from);
      osc.stop(t + to);
    };
    tone(1046.5, 0, 0.28);
    tone(1318.5, 0.11, 0.39);
    later(() => void ctx.close().catch(() => undefined), 650);
  } catch (err) {
    trace("reminder-chime-failed", String(err));
  }
}
