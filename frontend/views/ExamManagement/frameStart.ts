// The start of the page's next frame, for work that should fill a frame of its own.

/** The most a frame is waited for: a page that draws nothing meanwhile still gets on. */
export const FRAME_WAIT_MS = 100;

type FrameWindow = Pick<
  Window,
  'requestAnimationFrame' | 'cancelAnimationFrame' | 'setTimeout' | 'clearTimeout'
> & { document: Pick<Document, 'visibilityState'> };

/**
 * Resolves as the next frame starts (in its frame callbacks, before it is laid out and
 * painted); at once where the page is hidden and draws no frames, and after FRAME_WAIT_MS
 * where none comes.
 */
export function frameStart(win: FrameWindow = window): Promise<void> {
  return new Promise((resolve) => {
    if (win.document.visibilityState === 'hidden') {
      resolve();
      return;
    }
    const done = () => {
      win.clearTimeout(timer);
      win.cancelAnimationFrame(frame);
      resolve();
    };
    const timer = win.setTimeout(done, FRAME_WAIT_MS);
    const frame = win.requestAnimationFrame(done);
  });
}
