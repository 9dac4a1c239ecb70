// The desktop window stays hidden until the page has loaded, and shows it then. Whatever the
// page's script still does at that moment stands between the window appearing and its first
// picture: the engine paints only between two tasks. So where the prerendered picture already
// is the screen the app will draw (the sign-in screen), the app mounts over it only once the
// window has painted it.

/** The longest wait for the window to show the page, and then for its frame: a window kept
 *  hidden on purpose (or minimised, or a view that calls itself visible in a hidden window and
 *  paints nothing) still gets its app, only without waiting for a paint that will not come. */
export const HIDDEN_WAIT_MS = 500;

/**
 * Resolves once the page has loaded and has painted a frame since; when the page stays hidden
 * after its load, or its frame does not come, each of those waits ends after `hiddenWaitMs`.
 */
export function afterFirstPaint(
  win: Window = window,
  hiddenWaitMs = HIDDEN_WAIT_MS,
): Promise<void> {
  const doc = win.document;
  const loaded = new Promise<void>((resolve) => {
    if (doc.readyState === 'complete') resolve();
    else win.addEventListener('load', () => resolve(), { once: true });
  });
  const shown = () =>
    new Promise<void>((resolve) => {
      if (doc.visibilityState !== 'hidden') return resolve();
      const done = () => {
        doc.removeEventListener('visibilitychange', changed);
        win.clearTimeout(timer);
        resolve();
      };
      const changed = () => {
        if (doc.visibilityState !== 'hidden') done();
      };
      const timer = win.setTimeout(done, hiddenWaitMs);
      doc.addEventListener('visibilitychange', changed);
    });
  // A frame callback runs before that frame is painted; the task queued from it runs after.
  const painted = () =>
    new Promise<void>((resolve) => {
      if (doc.visibilityState === 'hidden') return resolve();
      const timer = win.setTimeout(resolve, hiddenWaitMs);
      win.requestAnimationFrame(() =>
        win.setTimeout(() => {
          win.clearTimeout(timer);
          resolve();
        }, 0),
      );
    });
  return loaded.then(shown).then(painted);
}
