import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FRAME_WAIT_MS, frameStart } from '@/views/ExamManagement/frameStart';

function fakeWindow(visibilityState: DocumentVisibilityState) {
  const frames = new Map<number, FrameRequestCallback>();
  let id = 0;
  return {
    frames,
    win: {
      document: { visibilityState },
      requestAnimationFrame: (callback: FrameRequestCallback) => {
        frames.set(++id, callback);
        return id;
      },
      cancelAnimationFrame: (frame: number) => void frames.delete(frame),
      setTimeout: (run: () => void, ms: number) => setTimeout(run, ms),
      clearTimeout: (timer: number) => clearTimeout(timer),
    } as unknown as Parameters<typeof frameStart>[0],
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('frameStart', () => {
  it.each([
    ['the next frame', 'visible', 'frame', 0],
    ['the wait, when no frame comes', 'visible', 'none', FRAME_WAIT_MS],
    ['nothing, on a hidden page', 'hidden', 'none', 0],
  ] as const)('resolves on %s', async (_name, visibility, frame, ms) => {
    const { win, frames } = fakeWindow(visibility);
    let resolved = false;
    void frameStart(win).then(() => (resolved = true));
    await vi.advanceTimersByTimeAsync(0);
    if (frame === 'frame') for (const callback of frames.values()) callback(0);
    await vi.advanceTimersByTimeAsync(Math.max(0, ms - 1));
    expect(resolved).toBe(ms === 0);
    await vi.advanceTimersByTimeAsync(1);
    expect(resolved).toBe(true);
    // Whichever came first, nothing of it is left behind.
    expect(frames.size).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
