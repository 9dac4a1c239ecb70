import { expect, test, type Page } from '@playwright/test';
import { signInThroughService, type Session } from './helpers';
import { earnBrowsePoint, pointsOf } from './accountService';
import { SERVE_ORIGIN, SERVICE_ORIGIN } from './env';
import {
  expectPageDrawn,
  navigate,
  paperBySize,
  openSignedIn,
  paperOfStyle,
  pdfPageCount,
  spendBrowsePoints,
  toast,
  usageOf,
} from './papers';

// One poll of the overlay (5 s) and slack for its requests, short of two polls.
const ONE_POLL = { timeout: 9_000 };

let session: Session;

test.beforeAll(async () => {
  session = await signInThroughService(undefined, '阅卷同学');
});

test('a PDF paper opened by id draws every one of its pages', async ({ browser }) => {
  const paper = await paperOfStyle(session.token, 'pdf');
  const pages = await pdfPageCount(paper);
  const page = await openSignedIn(browser, session);
  await navigate(page, `/document?id=${paper.id}`);

  await expect(page.getByTestId('viewer-file-name')).toHaveText(paper.file_name);
  await expect(page.getByTestId('viewer-type-tag')).toHaveText('PDF');
  const slots = page.locator('.pdf-page-slot');
  await expect(slots).toHaveCount(pages);
  for (let n = 0; n < pages; n++) {
    await slots.nth(n).scrollIntoViewIfNeeded();
    await expectPageDrawn(slots.nth(n));
  }
  await page.context().close();
});

/** How many pages of the column hold a canvas now. */
function canvases(page: Page): Promise<number> {
  return page.locator('.pdf-column canvas').count();
}

test('a 64-page paper shows its first page at once, draws each page scrolled to and keeps only the near ones', async ({
  browser,
}) => {
  // Sixty-four pages are drawn one scroll step at a time.
  test.setTimeout(120_000);
  const paper = await paperBySize(session.token, 'pdf', 1);
  const pages = await pdfPageCount(paper);
  expect(pages).toBeGreaterThanOrEqual(60);
  const page = await openSignedIn(browser, session);
  const elsewhere: string[] = [];
  page.on('request', (request) => {
    const url = request.url();
    if (![SERVE_ORIGIN, SERVICE_ORIGIN, 'data:', 'blob:'].some((o) => url.startsWith(o))) {
      elsewhere.push(url);
    }
  });
  await navigate(page, `/document?id=${paper.id}`);
  const slots = page.locator('.pdf-page-slot');
  await expect(slots).toHaveCount(pages);
  await expectPageDrawn(slots.first());
  // Far pages wait until they come near.
  expect(await canvases(page)).toBeLessThan(pages);
  let most = 0;
  for (let n = 0; n < pages; n++) {
    await slots.nth(n).scrollIntoViewIfNeeded();
    await expectPageDrawn(slots.nth(n));
    most = Math.max(most, await canvases(page));
  }
  // A few screens' worth of canvases at any time, however many pages were read.
  expect(most).toBeLessThanOrEqual(10);
  await expect(slots.first().locator('canvas')).toHaveCount(0);
  await expect(slots.first()).not.toHaveAttribute('data-drawn');
  // Pages released on the way down are drawn again on the way back, not left blank.
  for (const n of [30, 2, 0]) {
    await slots.nth(n).scrollIntoViewIfNeeded();
    await expectPageDrawn(slots.nth(n));
  }
  await expect(slots.nth(pages - 1).locator('canvas')).toHaveCount(0);
  expect(elsewhere).toEqual([]);
  await page.context().close();
});

test('every page of a 64-page paper scrolled through at full speed gets drawn', async ({
  browser,
}) => {
  test.setTimeout(120_000);
  const paper = await paperBySize(session.token, 'pdf', 1);
  const pages = await pdfPageCount(paper);
  const page = await openSignedIn(browser, session);
  await navigate(page, `/document?id=${paper.id}`);
  await expect(page.locator('.pdf-page-slot')).toHaveCount(pages);
  // From the moment the slots exist (the first page still being drawn), one page per frame
  // from the first to the last, noting every page whose slot is ever marked drawn.
  const visited = await page.evaluate(async () => {
    const column = document.querySelector<HTMLElement>('.pdf-column')!;
    const drawn = new Set<string>();
    const note = (slot: Element) => {
      if (slot.hasAttribute('data-drawn')) drawn.add(slot.getAttribute('data-page')!);
    };
    column.querySelectorAll('.pdf-page-slot').forEach(note);
    new MutationObserver((changes) => changes.forEach((c) => note(c.target as Element))).observe(
      column,
      { subtree: true, attributeFilter: ['data-drawn'] },
    );
    (window as unknown as { drawnPages: Set<string> }).drawnPages = drawn;
    const slots = Array.from(column.querySelectorAll<HTMLElement>('.pdf-page-slot'));
    for (const slot of slots) {
      column.scrollTop += slot.getBoundingClientRect().top - column.getBoundingClientRect().top;
      await new Promise(requestAnimationFrame);
    }
    return slots.length;
  });
  expect(visited).toBe(pages);
  await expect
    .poll(
      () => page.evaluate(() => (window as unknown as { drawnPages: Set<string> }).drawnPages.size),
      {
        timeout: 60_000,
      },
    )
    .toBe(pages);
  // The pages passed on the way were drawn and let go again; the last ones are in view.
  await expectPageDrawn(page.locator('.pdf-page-slot').nth(pages - 1));
  await expect.poll(() => canvases(page)).toBeLessThanOrEqual(10);
  await page.context().close();
});

test('a paper opened again draws with the font faces of its first opening, adding none', async ({
  browser,
}) => {
  // A short paper, every page drawn each time: each opening binds all of its fonts.
  const paper = await paperOfStyle(session.token, 'pdf');
  const pages = await pdfPageCount(paper);
  const page = await openSignedIn(browser, session);
  // Every face of the page, the app's own included (they stay the same across openings).
  const pageFaces = () =>
    page.evaluate(() => {
      const families: string[] = [];
      document.fonts.forEach((face) => families.push(face.family));
      return families.sort();
    });
  const before = await pageFaces();
  const faces: string[][] = [];
  for (let opening = 0; opening < 3; opening++) {
    await navigate(page, `/document?id=${paper.id}`);
    const slots = page.locator('.pdf-page-slot');
    await expect(slots).toHaveCount(pages);
    for (let n = 0; n < pages; n++) await expectPageDrawn(slots.nth(n));
    faces.push(await pageFaces());
    await navigate(page, '/exam');
    await expect(page.locator('.document-viewer')).toHaveCount(0);
  }
  expect(faces[0].length).toBeGreaterThan(before.length);
  expect(faces[1]).toEqual(faces[0]);
  expect(faces[2]).toEqual(faces[0]);
  await page.context().close();
});

test('a PDF whose Chinese font is not embedded draws its text with the bundled maps', async ({
  browser,
}) => {
  const paper = await paperBySize(session.token, 'pdf', -1);
  const page = await openSignedIn(browser, session);
  const maps: number[] = [];
  page.on('response', (response) => {
    if (response.url().startsWith(`${SERVE_ORIGIN}/assets/pdfjs/cmaps/UniGB-UCS2-H`)) {
      maps.push(response.status());
    }
  });
  await navigate(page, `/document?id=${paper.id}`);
  const canvas = page.locator('.pdf-page-slot').first().locator('canvas');
  await expect(canvas).toHaveCount(1);
  // Ink on the page: the text was drawn, not left out for want of a font.
  await expect
    .poll(
      () =>
        canvas.evaluate((c: HTMLCanvasElement) => {
          const { data } = c.getContext('2d')!.getImageData(0, 0, c.width, c.height / 3);
          let dark = 0;
          for (let i = 0; i < data.length; i += 4) if (data[i] < 128) dark++;
          return dark;
        }),
      { timeout: 15_000 },
    )
    .toBeGreaterThan(2000);
  expect(maps).toEqual([200]);
  await page.context().close();
});

test('a 1 MB DOCX paper with figures and tables renders whole', async ({ browser }) => {
  const paper = await paperBySize(session.token, 'docx', 1);
  const page = await openSignedIn(browser, session);
  await navigate(page, `/document?id=${paper.id}`);
  await expect(toast(page, 'DOCX文档加载完成')).toBeVisible();
  const sheet = page.getByTestId('docx-sheet');
  await expect(sheet.locator('img')).toHaveCount(3);
  await expect(sheet.locator('table')).toHaveCount(3);
  await expect(sheet).toContainText('实验记录');
  // Its pictures live as object URLs while the sheet shows them, and go with the viewer.
  const pictures = await sheet
    .locator('img')
    .evaluateAll((images) => images.map((image) => (image as HTMLImageElement).src));
  const readable = (urls: string[]) =>
    page.evaluate(
      (urls) =>
        Promise.all(
          urls.map((url) =>
            fetch(url).then(
              () => true,
              () => false,
            ),
          ),
        ),
      urls,
    );
  expect(pictures.every((url) => url.startsWith('blob:'))).toBe(true);
  expect(await readable(pictures)).toEqual([true, true, true]);
  await page.getByTestId('viewer-back').click();
  await expect(page.getByTestId('docx-sheet')).toHaveCount(0);
  expect(await readable(pictures)).toEqual([false, false, false]);
  await page.context().close();
});

test('a DOCX paper renders into the sheet', async ({ browser }) => {
  const paper = await paperOfStyle(session.token, 'docx');
  const page = await openSignedIn(browser, session);
  await navigate(page, `/document?id=${paper.id}`);

  await expect(toast(page, 'DOCX文档加载完成')).toBeVisible();
  await expect(page.getByTestId('viewer-type-tag')).toHaveText('DOCX');
  const sheet = page.locator('[data-testid="docx-sheet"] .docx-preview');
  await expect(sheet.first()).toBeVisible();
  // The document is the paper's own: titled with its name.
  await expect(sheet.first()).toContainText(paper.file_name.replace(/\.docx$/, ''));
  await page.context().close();
});

test('a DOC paper is refused without fetching its file', async ({ browser }) => {
  const paper = await paperOfStyle(session.token, 'doc');
  const page = await openSignedIn(browser, session);
  const fileRequests: string[] = [];
  page.on('request', (request) => {
    const url = decodeURIComponent(request.url());
    if (url.includes('/static/') || url.includes('/file/view')) fileRequests.push(url);
  });
  await navigate(page, `/document?id=${paper.id}`);

  const pane = page.getByTestId('docx-error');
  await expect(pane).toContainText('DOC文件格式不支持在线预览');
  await expect(pane).toContainText('DOC格式转换：');
  await expect(pane).toContainText('转换后的DOCX文件可以在此系统中正常预览');
  await expect(pane).not.toContainText('通用解决方案：');
  await expect(toast(page, '文档加载失败: DOC文件格式不支持在线预览')).toBeVisible();
  expect(fileRequests).toEqual([]);
  await page.context().close();
});

test('a paper id the service does not know shows its error pane', async ({ browser }) => {
  const page = await openSignedIn(browser, session);
  await navigate(page, '/document?id=987654321');
  const pane = page.getByTestId('viewer-error');
  await expect(pane).toContainText('文档加载失败');
  await expect(pane).toContainText('试卷不存在或已被删除');
  // "返回" goes back in the history, to the page the viewer was opened from.
  await pane.getByRole('button', { name: '返回' }).click();
  await expect(page).toHaveURL(/\/exam$/);
  // Another paper in the same view: the view stays, the document is loaded anew.
  await navigate(page, '/document?id=987654321');
  await expect(pane).toContainText('试卷不存在或已被删除');
  const paper = await paperOfStyle(session.token, 'pdf');
  await navigate(page, `/document?id=${paper.id}`);
  await expect(page.getByTestId('viewer-file-name')).toHaveText(paper.file_name);
  await expect(page.locator('.pdf-column canvas').first()).toBeAttached();
  await page.context().close();
});

test('without browse points the overlay charges one point once one is earned', async ({
  browser,
}) => {
  const user = await signInThroughService(undefined, '看广告同学');
  await spendBrowsePoints(user.token);
  const paper = await paperOfStyle(user.token, 'pdf');
  const usageBefore = await usageOf(user.token);
  const page = await openSignedIn(browser, user);
  const charges: unknown[] = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/point/consume')) charges.push(request.postDataJSON());
  });
  await navigate(page, `/document?id=${paper.id}&showQRCode=true&qrCodeType=browse`);

  const overlay = page.getByTestId('qr-overlay');
  await expect(overlay).toContainText('浏览点数不足');
  await expect(overlay).toContainText('请使用微信扫描下方二维码增加浏览点数');
  await expect(overlay.getByAltText('二维码')).toBeVisible();
  // The document is drawn behind the overlay all the same.
  await expect(page.locator('.pdf-column canvas').first()).toBeAttached();
  // A click on the card itself leaves the overlay in place.
  await page.getByTestId('qr-card').click({ position: { x: 20, y: 120 } });
  await expect(overlay).toBeVisible();

  await earnBrowsePoint(user.token);
  await expect(overlay).toBeHidden(ONE_POLL);
  await expect(toast(page, '点数充足，已扣除1点并开启预览')).toBeVisible();
  await expect(page.locator('.pdf-column canvas').first()).toBeAttached();

  expect(charges).toEqual([
    { point_type: 'browse', points: 1, description: '预览试卷', related_id: String(paper.id) },
  ]);
  expect((await pointsOf(user.token)).browse_points).toBe(0);
  expect((await usageOf(user.token)).daily_view_count).toBe(usageBefore.daily_view_count + 1);
  await page.context().close();
});
