import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAudioContext } from "../test/fakeAudio";
import { LATE_AFTER_MS, SLEEP_AFTER_MS, TonePlayer } from "./tones";

// Lets the promises the player chains settle.
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};

beforeEach(() => {
  FakeAudioContext.install();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe("the tones' audio output", () => {
  it("sleeps once the last tone has ended and wakes for the next, outside any key event", async () => {
    const player = new TonePlayer();
    player.unlock();
    const context = FakeAudioContext.instances[0];
    player.play("ok");
    expect(context.played).toHaveLength(1);

    // The ok tone lasts 120 ms; the output sleeps after that and the pause.
    vi.advanceTimersByTime(120 + SLEEP_AFTER_MS - 1);
    expect(context.suspends).toBe(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(context.state).toBe("suspended");

    // A phone scan's tone wakes it, then plays.
    player.play("warn");
    expect(context.played).toHaveLength(1);
    await settle();
    expect(context.resumes).toBe(1);
    expect(context.played.map((t) => t.frequency)).toEqual([1046, 660]);
    vi.advanceTimersByTime(150 + SLEEP_AFTER_MS);
    await settle();
    expect(context.suspends).toBe(2);
    expect(FakeAudioContext.instances).toHaveLength(1);
  });

  it("sleeps after a key that brought no tone, and each new tone or key puts the sleep off", async () => {
    const player = new TonePlayer();
    player.unlock();
    const context = FakeAudioContext.instances[0];
    vi.advanceTimersByTime(SLEEP_AFTER_MS - 10);
    player.unlock();
    vi.advanceTimersByTime(SLEEP_AFTER_MS - 10);
    player.play("error"); // two beeps, ending after 460 ms
    vi.advanceTimersByTime(460 + SLEEP_AFTER_MS - 1);
    expect(context.suspends).toBe(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(context.suspends).toBe(1);

    // A key while asleep wakes it at once.
    player.unlock();
    await settle();
    expect(context.resumes).toBe(1);
    expect(context.state).toBe("running");
  });

  it("skips a tone whose output is not awake in time, and one whose wake never settles", async () => {
    const player = new TonePlayer();
    player.unlock();
    const context = FakeAudioContext.instances[0];
    vi.advanceTimersByTime(SLEEP_AFTER_MS);
    await settle();
    expect(context.state).toBe("suspended");

    // The wake settles only after the tone would be late.
    let wake: () => void = () => {};
    context.resume = () => {
      context.resumes += 1;
      return new Promise<void>((resolve) => {
        wake = () => {
          context.state = "running";
          resolve();
        };
      });
    };
    player.play("ok");
    vi.advanceTimersByTime(LATE_AFTER_MS);
    wake();
    await settle();
    expect(context.played).toEqual([]);
    expect(context.state).toBe("running");

    // Asleep again; this time the wake never settles and the tone is never played.
    vi.advanceTimersByTime(SLEEP_AFTER_MS);
    await settle();
    expect(context.state).toBe("suspended");
    context.resume = () => {
      context.resumes += 1;
      return new Promise<void>(() => {});
    };
    player.play("ok");
    vi.advanceTimersByTime(10 * LATE_AFTER_MS);
    await settle();
    expect(context.played).toEqual([]);
    expect(context.resumes).toBe(2);
  });

  it("plays a tone asked for while the output is falling asleep once it is awake again", async () => {
    const player = new TonePlayer();
    player.unlock();
    const context = FakeAudioContext.instances[0];
    let asleep: () => void = () => {};
    context.suspend = () => {
      context.suspends += 1;
      return new Promise<void>((resolve) => {
        asleep = () => {
          context.state = "suspended";
          resolve();
        };
      });
    };
    vi.advanceTimersByTime(SLEEP_AFTER_MS);
    expect(context.suspends).toBe(1);
    expect(context.state).toBe("running"); // the suspension has not settled yet

    player.play("ok");
    expect(context.played).toEqual([]);
    asleep();
    await settle();
    expect(context.resumes).toBe(1);
    expect(context.played).toHaveLength(1);
  });
});
