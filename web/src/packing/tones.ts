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

// The webview lets an audio context run only when it was made or resumed inside a key or
// pointer event; one made elsewhere stays suspended and its resume() never settles. So the
// context is made (or resumed) on the first such event, and a tone while it is still
// suspended is skipped rather than waited for.
export class TonePlayer {
  private context: AudioContext | null = null;
  private broken = false;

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
      if (this.context.state === "suspended") void this.context.resume().catch(() => {});
    } catch {
      this.broken = true;
    }
  }

  play(tone: Tone): void {
    const context = this.context;
    if (!context || context.state !== "running") return;
    try {
      const now = context.currentTime;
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
      }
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
