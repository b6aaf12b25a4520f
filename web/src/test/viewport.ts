// jsdom lays nothing out: every element is 0 px high. These stand-ins give the page a
// viewport of a chosen height and a resize observer the test drives, so a windowed list
// behaves as in the window.
import { act } from "@testing-library/react";
import { vi } from "vitest";

class FakeResizeObserver {
  static all: FakeResizeObserver[] = [];
  readonly observed = new Set<Element>();
  constructor(private readonly callback: ResizeObserverCallback) {
    FakeResizeObserver.all.push(this);
  }
  observe(target: Element) {
    this.observed.add(target);
  }
  unobserve(target: Element) {
    this.observed.delete(target);
  }
  disconnect() {
    this.observed.clear();
  }
  report(target: Element, height: number) {
    const entry = { target, borderBoxSize: [{ blockSize: height, inlineSize: 0 }] } as unknown as ResizeObserverEntry;
    this.callback([entry], this as unknown as ResizeObserver);
  }
}

/** Every element is `height` px high; returns the means to report a new height of one. */
export function stubViewport(height: number) {
  FakeResizeObserver.all = [];
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(height);
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  return {
    /** Reports `element`'s new height to whoever observes it. */
    resize(element: Element, to: number) {
      act(() => {
        for (const observer of FakeResizeObserver.all) if (observer.observed.has(element)) observer.report(element, to);
      });
    },
  };
}
