// The pet's speech and the alerts that use it: `say`/`hideSpeech` with the pending slot held
// while the pet is not yet shown, the greeting after the entrance, click lines, warm reminders
// and task alerts checked once per frame, and the chime that goes with an alert.
//
// Alerts due together are not queued: one speaks per frame, each replacing the speech on show, so
// a backlog of thousands clears in under a minute and the newest is the one left on screen. Only
// warm reminders chime. Rule intervals run on the monotonic clock; task due times are wall-clock
// instants.
import { t } from "@/lib/i18n";
import type { LocaleCode } from "@/lib/locale";
import type { PetMenuAnchor, Preferences, WarmReminderRule } from "@/types";
import type { PetApi } from "@/features/pet/api";
import {
  ALERT_DURATION_MS,
  CLICK_LINES,
  dueRule,
  dueTask,
  effectiveRules,
  normalizeRules,
  startupGreetings,
  taskKey,
  taskSpeech,
} from "@/features/pet/utils/reminders";
import type { ClickLineKind } from "./companions";
import type { PetClock, PetScheduler } from "@/lib/time";

export const SPEECH_MS = 10_000;
export const CLICK_LINE_INTERVAL_MS = 30_000;

/** What the speech unit reads of the pet page. */
export interface SpeechHost {
  petRevealed(): boolean;
  startupEntrance(): boolean;
  anchor(): PetMenuAnchor;
  /** Alerts may speak: the pet is shown, its runtime is loaded and no game runs. */
  alertsAllowed(): boolean;
}

export interface SpeechDeps {
  api: Pick<PetApi, "showPetBubble" | "hidePetBubble" | "onSpeak" | "onBubbleHidden">;
  prefs(): Preferences;
  locale(): LocaleCode;
  clock: PetClock;
  scheduler: PetScheduler;
  random: () => number;
  chime(): void;
  trace(event: string, fields: Record<string, unknown>): void;
}

interface Pending {
  id: string;
  text: string;
  duration: number;
  chime: boolean;
}

export class PetSpeech {
  private current: { id: string; timer: number } | null = null;
  private pending: Pending | null = null;
  private greeted = false;
  private lastLineAt = -Infinity;
  private lineCounter = 2;
  private readonly startedAt: number;
  private readonly lastFired = new Map<string, number>();
  private readonly alerted = new Set<string>();
  private host: SpeechHost | null = null;
  private rulesFor: { stored: unknown; locale: string; rules: WarmReminderRule[] } | null = null;

  constructor(private readonly deps: SpeechDeps) {
    this.startedAt = deps.clock.now();
  }

  attach(host: SpeechHost): Array<() => void> {
    this.host = host;
    return [
      this.deps.api.onSpeak((text) => {
        if (typeof text === "string") this.say(`notice-${this.deps.clock.wall()}`, text);
      }),
      this.deps.api.onBubbleHidden(() => this.forget()),
    ];
  }

  /** The id of the speech shown now, if any (tests and the debug trace read it). */
  get currentId(): string | null {
    return this.current?.id ?? null;
  }

  get pendingId(): string | null {
    return this.pending?.id ?? null;
  }

  say(id: string, text: string, duration = SPEECH_MS, chime = false): "shown" | "deferred" {
    const host = this.host;
    if (!host || !host.petRevealed() || host.startupEntrance()) {
      this.pending = { id, text, duration, chime };
      this.deps.trace("speech-say-deferred", { id });
      return "deferred";
    }
    this.show({ id, text, duration, chime }, host);
    return "shown";
  }

  private show(s: Pending, host: SpeechHost): void {
    const { scheduler } = this.deps;
    scheduler.clearTimeout(this.current?.timer);
    const timer = scheduler.setTimeout(() => {
      if (this.current?.id === s.id) this.hideSpeech("timeout");
    }, s.duration);
    this.current = { id: s.id, timer };
    this.deps.trace("speech-say", { id: s.id });
    if (s.chime && this.deps.prefs().reminderSoundEnabled) this.deps.chime();
    this.deps.api.showPetBubble(host.anchor(), { id: s.id, text: s.text }).catch((err) => {
      console.error("[speech] show failed", err);
    });
  }

  hideSpeech(reason = "unknown"): void {
    this.deps.scheduler.clearTimeout(this.current?.timer);
    this.deps.trace("speech-hide", { reason, id: this.current?.id ?? null });
    this.current = null;
    this.deps.api.hidePetBubble().catch(() => undefined);
  }

  /** The bubble was closed elsewhere: forget the speech without telling the back end. */
  private forget(): void {
    this.deps.scheduler.clearTimeout(this.current?.timer);
    this.current = null;
  }

  /** A new pet package: nothing pending, greet again, no speech. */
  reset(): void {
    this.pending = null;
    this.greeted = false;
    this.hideSpeech("reset");
  }

  /** After the entrance: the pending speech, else the greeting once. */
  greet(): void {
    const host = this.host;
    if (!host) return;
    const pending = this.pending;
    if (pending) {
      this.pending = null;
      if (pending.id.startsWith("hello-")) this.greeted = true;
      this.show(pending, host);
      return;
    }
    if (this.greeted) return;
    this.greeted = true;
    const lines = startupGreetings(this.deps.locale());
    const text =
      lines.length > 0
        ? lines[Math.min(lines.length - 1, Math.floor(this.deps.random() * lines.length))]
        : t("pet_startup_greeting", {}, this.deps.locale());
    this.say(`hello-${this.deps.clock.wall()}`, text);
  }

  speakLine(kind: ClickLineKind): void {
    const now = this.deps.clock.now();
    if (now - this.lastLineAt < CLICK_LINE_INTERVAL_MS) {
      this.hideSpeech("unknown");
      return;
    }
    const lines = CLICK_LINES[kind];
    const line = lines[this.lineCounter % lines.length];
    this.lineCounter++;
    this.lastLineAt = now;
    this.say(line.id, t(line.key, {}, this.deps.locale()));
  }

  /** The rules in effect, worked out again only when the stored list or the language changes. */
  private rules(stored: WarmReminderRule[], locale: LocaleCode): WarmReminderRule[] {
    const memo = this.rulesFor;
    if (memo && memo.stored === stored && memo.locale === locale) return memo.rules;
    const rules = normalizeRules(effectiveRules(stored, locale));
    this.rulesFor = { stored, locale, rules };
    return rules;
  }

  /** Once per frame: at most one due alert speaks, replacing whatever is said. */
  fireDue(duringEntrance: boolean): void {
    const host = this.host;
    if (!host || !host.alertsAllowed()) return;
    const prefs = this.deps.prefs();
    const locale = this.deps.locale();
    const { clock } = this.deps;
    if (!duringEntrance) {
      const rules = this.rules(prefs.warmReminderRules ?? [], locale);
      const now = clock.now();
      const rule = dueRule(rules, this.lastFired, this.startedAt, now);
      if (rule) {
        this.lastFired.set(rule.id, now);
        this.say(`warm-${rule.id}-${clock.wall()}`, rule.message, ALERT_DURATION_MS, true);
        return;
      }
    }
    const task = dueTask(prefs.tasks ?? [], this.alerted, clock.wall());
    if (task) {
      this.alerted.add(taskKey(task));
      const speech = taskSpeech(task, locale);
      this.say(speech.id, speech.text, ALERT_DURATION_MS);
    }
  }
}
