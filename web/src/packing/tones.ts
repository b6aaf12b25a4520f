export type Tone = "ok" | "warn" | "error";

interface Beep {
  type: OscillatorType;
  frequency: number;
  start: number; // seconds after now
  duration: number;
}

export const TONES: Record<Tone, Beep[]> = {
  ok: [{ type: "sine", frequency: 1046, start: 0, duration: 0.12 }],
  warn: [{ type: "square", frequency: 660, start: 0, duration: 0.15 }],
  error: [
    { type: "square", frequency: 196, start: 0, duration: 0.2 },
    { type: "square", frequency: 196, start: 0.26, duration: 0.2 },
  ],
};

const GAIN = 0.18;
// The output sleeps this long after the last tone or key: a running context costs CPU even
// when silent.
export const SLEEP_AFTER_MS = 1500;
// A tone whose output is not awake by then is skipped: a late beep would mislead.
export const LATE_AFTER_MS = 300;

// The webview lets an audio context run only when it was made or resumed inside a key or
// pointer event; one made elsewhere stays suspended and its resume() never settles. So the
// context is made (or resumed) on the first such event, and a tone while it is still
// suspended is skipped rather than waited for. Once it has run, the context is suspended
// while no tone plays and woken for the next one, which waits at most LATE_AFTER_MS.
export class TonePlayer {
  private context: AudioContext | null = null;
  private broken = false;
  private waking: Promise<boolean> | null = null;
  private sleeping: Promise<void> | null = null;
  private sleepTimer: ReturnType<typeof setTimeout> | undefined;

  // Called from a key or pointer event.
  unlock(): void {
    if (this.broken) return;
    try {
      if (!this.context) {
        const Context = window.AudioContext;
        if (!Context) {
          this.broken = true;
          return;
        }
        this.context = new Context();
      }
      // Each event asks again: a resume asked outside one may never settle.
      if (this.sleeping) void this.wake(this.context);
      else if (this.context.state === "suspended") this.waking = this.resume(this.context);
      this.sleepIn(SLEEP_AFTER_MS);
    } catch {
      this.broken = true;
    }
  }

  play(tone: Tone): void {
    const context = this.context;
    if (!context || this.broken) return;
    if (context.state === "running" && !this.sleeping) {
      this.sound(context, tone);
      return;
    }
    let late = false;
    const lateTimer = setTimeout(() => (late = true), LATE_AFTER_MS);
    void this.wake(context).then((running) => {
      clearTimeout(lateTimer);
      if (running && !late) this.sound(context, tone);
      else if (running) this.sleepIn(SLEEP_AFTER_MS);
    });
  }

  private resume(context: AudioContext): Promise<boolean> {
    const waking = context.resume().then(
      () => context.state === "running",
      () => false,
    );
    void waking.finally(() => {
      if (this.waking === waking) this.waking = null;
    });
    return waking;
  }

  // Resolves once the context runs (true) or will not (false); may never settle.
  private wake(context: AudioContext): Promise<boolean> {
    if (this.sleeping) return this.sleeping.then(() => this.wake(context));
    if (context.state === "running") return Promise.resolve(true);
    if (context.state !== "suspended") return Promise.resolve(false);
    if (!this.waking) this.waking = this.resume(context);
    return this.waking;
  }

  private sleepIn(ms: number): void {
    clearTimeout(this.sleepTimer);
    this.sleepTimer = setTimeout(() => {
      const context = this.context;
      if (!context || context.state !== "running" || this.sleeping || this.waking) return;
      let sleeping: Promise<void> | null = null;
      try {
        sleeping = context.suspend().catch(() => {});
      } catch {
        return;
      }
      this.sleeping = sleeping.finally(() => {
        this.sleeping = null;
      });
    }, ms);
  }

  private sound(context: AudioContext, tone: Tone): void {
    try {
      const now = context.currentTime;
      let end = 0;
      for (const beep of TONES[tone]) {
        const oscillator = context.createOscillator();
        const gain = context.createGain();
        oscillator.type = beep.type;
        oscillator.frequency.value = beep.frequency;
        gain.gain.value = GAIN;
        oscillator.connect(gain);
        gain.connect(context.destination);
        oscillator.start(now + beep.start);
        oscillator.stop(now + beep.start + beep.duration);
        end = Math.max(end, beep.start + beep.duration);
      }
      this.sleepIn(end * 1000 + SLEEP_AFTER_MS);
    } catch {
      // No sound available: the verdict on screen is enough.
    }
  }
}

// Makes or resumes the player's audio output at every key or pointer event in the window
// (seen before any handler of the page); returns the function that stops listening.
export function unlockOnGesture(player: TonePlayer, target: Window = window): () => void {
  const unlock = () => player.unlock();
  target.addEventListener("keydown", unlock, true);
  target.addEventListener("pointerdown", unlock, true);
  return () => {
    target.removeEventListener("keydown", unlock, true);
    target.removeEventListener("pointerdown", unlock, true);
  };
}
