// The viewer benchmark's in-page code, run in the page's own world by both engines: by
// Playwright in Chromium, and in the real window's WebKitGTK by a driver script that the
// window adds to each page (bench/window.mjs). A development build of the client is needed
// (window.__lumoraDev).
(() => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));

  /** What "opened" means, by name: each is polled once a frame. */
  const checks = {
    // The first PDF page has ink in its top quarter.
    firstPageInked() {
      const canvas = document.querySelector('.pdf-page-slot canvas');
      if (!canvas || canvas.width < 2) return false;
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height / 4).data;
      for (let i = 0; i < data.length; i += 16) if (data[i + 3] > 0 && data[i] < 128) return true;
      return false;
    },
    docxRendered: () => document.querySelectorAll('[data-testid="docx-sheet"] img').length > 0,
    errorShown: () => Boolean(document.querySelector('[data-testid="viewer-error"]')),
  };

  /** Milliseconds from the in-page navigation to `location` to the named check holding. */
  async function open(location, check) {
    const done = checks[check];
    const start = performance.now();
    await window.__lumoraDev.router.push(location);
    for (;;) {
      if (done()) return performance.now() - start;
      await nextFrame();
    }
  }

  /** Back to the catalogue, once the viewer has left the page. */
  async function close() {
    await window.__lumoraDev.router.push('/exam');
    while (document.querySelector('.document-viewer')) await nextFrame();
  }

  /** The app is up, on the catalogue. */
  async function ready() {
    while (!window.__lumoraDev?.router) await sleep(50);
    await window.__lumoraDev.router.isReady();
    while (window.__lumoraDev.router.currentRoute.value.path !== '/exam') await sleep(50);
  }

  /**
   * The WebKitGTK side (signed in by bench/window.mjs): opens and closes `target` `openings`
   * times. After the first and the last closing (each one with `readEach`) it posts /settled
   * and waits for the answer (the bench reads the web process's memory meanwhile); at the end
   * it posts /results.
   */
  async function drive({ collector, target, check, openings, readEach = false }) {
    const post = (path, text) => fetch(collector + path, { method: 'POST', body: text });
    try {
      await ready();
      const times = [];
      for (let i = 1; i <= openings; i++) {
        times.push(await open(target, check));
        await close();
        if (readEach || i === 1 || i === openings) await (await post('/settled', String(i))).text();
      }
      await post('/results', JSON.stringify({ times, userAgent: navigator.userAgent }));
    } catch (error) {
      await post('/error', String(error?.stack ?? error));
    }
  }

  window.__viewerBench = { open, close, ready, drive, checks };
})();
