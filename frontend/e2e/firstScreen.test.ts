// The first screen the built page carries before its script runs: it must look like the app
// that replaces it, and must never show the sign-in card to someone the app will send on.
import { expect, test, type Page, type Route } from '@playwright/test';
import { contextWithSession, signInThroughService, tokenWithExp } from './helpers';

const WINDOW = { width: 1400, height: 800 };

/** Holds the page's module script until `release` is called. */
async function holdEntryScript(page: Page): Promise<{ release: () => void }> {
  const index = await (await page.request.get('/')).text();
  const src = /<script type="module"[^>]*src="([^"]+)"/.exec(index)?.[1];
  if (!src) throw new Error('the index page has no module script');
  let release!: () => void;
  const released = new Promise<void>((resolve) => (release = resolve));
  await page.route(`**${src}`, async (route: Route) => {
    await released;
    await route.continue();
  });
  return { release };
}

/** Counts, at every frame, whether the prerendered picture and its sign-in card are shown. */
async function watchFrames(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const seen = { pictureFrames: 0, cardFrames: 0, emptyFrames: 0 };
    (window as unknown as { frames_: typeof seen }).frames_ = seen;
    const tick = () => {
      if (document.querySelector('#app[data-first-screen] .title-bar')) seen.pictureFrames += 1;
      const card = document.querySelector('.login-card');
      if (card?.checkVisibility() && card.getBoundingClientRect().height > 0) seen.cardFrames += 1;
      if (document.querySelector('.el-empty')?.checkVisibility()) seen.emptyFrames += 1;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

/** Waits until the prerendered picture has been on screen for two frames. */
async function pictureShown(page: Page): Promise<void> {
  await expect.poll(async () => (await frames(page)).pictureFrames).toBeGreaterThanOrEqual(2);
}

interface Seen {
  pictureFrames: number;
  cardFrames: number;
  emptyFrames: number;
}

function frames(page: Page): Promise<Seen> {
  return page.evaluate(() => (window as unknown as { frames_: Seen }).frames_);
}

/** Pixels of the two PNG screenshots that differ by more than antialiasing would. */
async function differingPixels(page: Page, a: Buffer, b: Buffer): Promise<number> {
  return page.evaluate(
    async ([first, second]) => {
      const decode = async (base64: string) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
        const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
        const context = canvas.getContext('2d')!;
        context.drawImage(bitmap, 0, 0);
        return context.getImageData(0, 0, bitmap.width, bitmap.height).data;
      };
      const [x, y] = await Promise.all([decode(first), decode(second)]);
      if (x.length !== y.length) return Number.POSITIVE_INFINITY;
      // A pixel on a glyph's or a curve's edge may blend differently; a pixel of another
      // colour, or one that is not there at all, differs by far more than this.
      const TOLERANCE = 64;
      let differing = 0;
      for (let i = 0; i < x.length; i += 4) {
        for (let c = 0; c < 3; c++) {
          if (Math.abs(x[i + c] - y[i + c]) > TOLERANCE) {
            differing += 1;
            break;
          }
        }
      }
      return differing;
    },
    [a.toString('base64'), b.toString('base64')] as const,
  );
}

test.use({ viewport: WINDOW });

test('the first painted frame is the sign-in screen the app then takes over', async ({ page }) => {
  const hydration: string[] = [];
  page.on('console', (message) => {
    if (/hydrat/i.test(message.text())) hydration.push(message.text());
  });
  await watchFrames(page);
  const entry = await holdEntryScript(page);
  await page.goto('/', { waitUntil: 'commit' });
  await pictureShown(page);
  await page.evaluate(() => document.fonts.ready);
  const picture = await page.screenshot();
  await expect(page.locator('#app[data-first-screen]')).toHaveCount(1);
  // The picture's menu links lead nowhere before the app is there: the page stays.
  await page.locator('#app[data-first-screen] [data-menu="dashboard"]').click();
  await expect(page).toHaveURL(/:\d+\/$/);
  await page.evaluate(() => {
    (window as unknown as { card_: Element | null }).card_ = document.querySelector('.login-card');
  });

  entry.release();
  await expect(
    page.locator('#app:not([data-first-screen]) [data-view="WechatLogin"]'),
  ).toBeVisible();
  await page.waitForLoadState('networkidle');
  await page.evaluate(() => document.fonts.ready);
  const mounted = await page.screenshot();

  const differing = await differingPixels(page, picture, mounted);
  expect(differing).toBeLessThanOrEqual((WINDOW.width * WINDOW.height) / 2000);
  expect((await frames(page)).cardFrames).toBeGreaterThan(0);
  // Taken over, not drawn anew: the picture's elements are the app's, and matched it.
  const same = await page.evaluate(
    () =>
      (window as unknown as { card_: Element | null }).card_ ===
      document.querySelector('.login-card'),
  );
  expect(same).toBe(true);
  expect(hydration).toEqual([]);
  // …and they are live: the sign-in button opens the WeChat page.
  const popup = page.context().waitForEvent('page');
  await page.locator('.login-button').click();
  await (await popup).close();
});

test('a stored session never paints the sign-in card, an expired one does', async ({ browser }) => {
  const session = await signInThroughService(undefined, '画面同学');
  const cases = [
    {
      name: 'stored session',
      session,
      cardPainted: false,
      view: 'ExamManagement',
      nickname: '画面同学',
    },
    {
      name: 'expired session',
      session: { ...session, token: tokenWithExp(Math.floor(Date.now() / 1000) - 60) },
      cardPainted: true,
      view: 'WechatLogin',
      nickname: '画面同学',
    },
  ];
  for (const c of cases) {
    await test.step(c.name, async () => {
      const context = await contextWithSession(browser, c.session);
      const page = await context.newPage();
      await page.setViewportSize(WINDOW);
      await watchFrames(page);
      const entry = await holdEntryScript(page);
      await page.goto('/', { waitUntil: 'commit' });
      // The picture is on screen for a few frames before the app exists at all.
      await pictureShown(page);
      // The frame's user card shows the stored user from the first paint on, as the app does.
      await expect(page.locator('#app[data-first-screen] .user-info-card .nickname')).toHaveText(
        c.nickname,
      );
      entry.release();
      await expect(
        page.locator(`#app:not([data-first-screen]) [data-view="${c.view}"]`),
      ).toBeVisible();
      await expect(page.getByTestId('user-nickname')).toHaveText(c.nickname);
      const seen = await frames(page);
      expect(seen.pictureFrames).toBeGreaterThanOrEqual(2);
      if (c.cardPainted) expect(seen.cardFrames).toBeGreaterThan(0);
      else expect(seen.cardFrames).toBe(0);
      await context.close();
    });
  }
});

test('the signed-in screen asks tree, QR codes, list in turn, the tree ahead of the view', async ({
  browser,
}) => {
  const context = await contextWithSession(browser, await signInThroughService());
  const page = await context.newPage();
  await page.setViewportSize(WINDOW);
  await watchFrames(page);
  const requested: string[] = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (/\/api\/(folder\/tree|user\/qrcode|paper\/list)|ExamManagement-[^/]*\.js$/.test(path)) {
      requested.push(path.replace(/^.*\/api\//, '').replace(/^.*\/(ExamManagement)-.*$/, '$1'));
    }
  });
  await page.goto('/');
  await expect(
    page.locator('[data-view="ExamManagement"] .paper-row:not(.header)').first(),
  ).toBeVisible();
  expect(requested.slice(0, 4)).toEqual([
    'folder/tree',
    'ExamManagement',
    expect.stringMatching(/^user\/qrcode/),
    expect.stringMatching(/^paper\/list/),
  ]);
  // There are papers: the empty picture never showed while they were on their way.
  expect((await frames(page)).emptyFrames).toBe(0);
  await context.close();
});
