import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterFirstPaint } from '@/shell/firstPaint';

/** A window whose load, visibility and frames the test moves on by hand. */
function fakeWindow(readyState: DocumentReadyState, visibility: DocumentVisibilityState) {
  const doc = Object.assign(new EventTarget(), { readyState, visibilityState: visibility });
  const frames: FrameRequestCallback[] = [];
  const win = Object.assign(new EventTarget(), {
    document: doc,
    setTimeout: (f: () => void, ms?: number) => setTimeout(f, ms),
    clearTimeout: (id: number) => clearTimeout(id),
    requestAnimationFrame: (f: FrameRequestCallback) => frames.push(f),
  });
  return {
    win: win as unknown as Window,
    load() {
      doc.readyState = 'complete';
      win.dispatchEvent(new Event('load'));
    },
    show() {
      doc.visibilityState = 'visible';
      doc.dispatchEvent(new Event('visibilitychange'));
    },
    frame() {
      frames.splice(0).forEach((f) => f(0));
    },
    pendingFrames: () => frames.length,
  };
}

async function settledWithin(promise: Promise<void>, ms: number): Promise<boolean> {
  let settled = false;
  void promise.then(() => (settled = true));
  await vi.advanceTimersByTimeAsync(ms);
  return settled;
}

describe('afterFirstPaint', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits for the load, the window being shown and a painted frame, in that order', async () => {
    const page = fakeWindow('interactive', 'hidden');
    const done = afterFirstPaint(page.win, 500);
    expect(await settledWithin(done, 0)).toBe(false);
    page.load();
    // Loaded, still hidden: no frame asked for yet.
    expect(await settledWithin(done, 100)).toBe(false);
    expect(page.pendingFrames()).toBe(0);
    page.show();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.pendingFrames()).toBe(1);
    expect(await settledWithin(done, 100)).toBe(false);
    // The frame callback runs before its paint; the app goes on in the task after it.
    page.frame();
    expect(await settledWithin(done, 0)).toBe(true);
  });

  it('on a visible, loaded page waits for one frame only', async () => {
    const page = fakeWindow('complete', 'visible');
    const done = afterFirstPaint(page.win, 500);
    await vi.advanceTimersByTimeAsync(0);
    expect(page.pendingFrames()).toBe(1);
    page.frame();
    expect(await settledWithin(done, 0)).toBe(true);
  });

  it('a visible page whose frame does not come goes on after the longest wait', async () => {
    const page = fakeWindow('complete', 'visible');
    const done = afterFirstPaint(page.win, 500);
    expect(await settledWithin(done, 499)).toBe(false);
    expect(page.pendingFrames()).toBe(1);
    expect(await settledWithin(done, 1)).toBe(true);
  });

  it('a page left hidden goes on after the longest wait, without a frame', async () => {
    const page = fakeWindow('loading', 'hidden');
    const done = afterFirstPaint(page.win, 500);
    page.load();
    expect(await settledWithin(done, 499)).toBe(false);
    expect(await settledWithin(done, 1)).toBe(true);
    expect(page.pendingFrames()).toBe(0);
    // Shown later, nothing is left waiting on it.
    page.show();
    expect(page.pendingFrames()).toBe(0);
  });
});
