// An AudioContext that records every tone instead of playing it. Like the window's, it
// starts suspended unless told otherwise, and resume() settles only when the test allows it;
// suspend() settles at once.
export interface PlayedTone {
  type: string;
  frequency: number;
  gain: number;
  start: number;
  stop: number;
}

const round = (seconds: number) => Math.round(seconds * 1000) / 1000;

export class FakeAudioContext {
  static instances: FakeAudioContext[] = [];
  static startRunning = true;
  static resumeSettles = true;

  state: "suspended" | "running" | "closed";
  currentTime = 10;
  readonly destination = {};
  readonly played: PlayedTone[] = [];
  resumes = 0;
  suspends = 0;

  constructor() {
    this.state = FakeAudioContext.startRunning ? "running" : "suspended";
    FakeAudioContext.instances.push(this);
  }

  resume(): Promise<void> {
    this.resumes += 1;
    if (!FakeAudioContext.resumeSettles) return new Promise(() => {});
    this.state = "running";
    return Promise.resolve();
  }

  suspend(): Promise<void> {
    this.suspends += 1;
    this.state = "suspended";
    return Promise.resolve();
  }

  createGain() {
    const node = { gain: { value: 1 }, connect: () => {} };
    return node;
  }

  createOscillator() {
    const tone: PlayedTone = { type: "sine", frequency: 440, gain: 0, start: NaN, stop: NaN };
    const context = this;
    return {
      get type() {
        return tone.type;
      },
      set type(value: string) {
        tone.type = value;
      },
      frequency: {
        get value() {
          return tone.frequency;
        },
        set value(v: number) {
          tone.frequency = v;
        },
      },
      connect(gain: { gain: { value: number } }) {
        tone.gain = gain.gain.value;
      },
      start(at: number) {
        tone.start = round(at - context.currentTime);
        context.played.push(tone);
      },
      stop(at: number) {
        tone.stop = round(at - context.currentTime);
      },
    };
  }

  static install() {
    FakeAudioContext.instances = [];
    FakeAudioContext.startRunning = true;
    FakeAudioContext.resumeSettles = true;
    (window as unknown as { AudioContext: unknown }).AudioContext = FakeAudioContext;
  }

  static played(): PlayedTone[] {
    return FakeAudioContext.instances.flatMap((c) => c.played);
  }
}
