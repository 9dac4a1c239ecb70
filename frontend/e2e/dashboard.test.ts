import { expect, test } from '@playwright/test';
import { SERVICE_ORIGIN } from './env';
import { signInThroughService, type Session } from './helpers';
import { pointsOf, serviceApi } from './accountService';
import {
  expectPageDrawn,
  navigate,
  openSignedIn,
  pdfPageCount,
  spendBrowsePoints,
  toast,
  usageOf,
  type DemoPaper,
} from './papers';

interface Board {
  class_list: { class: string; list: DemoPaper[] }[];
}

let session: Session;

test.beforeAll(async () => {
  session = await signInThroughService(undefined, '看板同学');
});

async function statistics(token: string): Promise<Record<string, string>> {
  const data = await serviceApi<{ list: { key: string; value: string }[] }>(
    token,
    'GET',
    '/dict/by-type?type=ExamBoard',
  );
  return Object.fromEntries(data.list.map((entry) => [entry.key.trim(), entry.value]));
}

test('the dashboard shows the statistics, the quick-access cards and the categories', async ({
  browser,
}) => {
  const [stats, board, categories] = await Promise.all([
    statistics(session.token),
    serviceApi<Board>(session.token, 'GET', '/card/dashboard'),
    serviceApi<{ list: unknown[] }>(session.token, 'GET', '/categories'),
  ]);
  const page = await openSignedIn(browser, session);
  // The first screen holds none of the document libraries.
  const libraries: string[] = [];
  page.on('request', (request) => {
    if (/\/assets\/(pdf|docx-preview|index\.essential)[^/]*\.m?js$/.test(request.url())) {
      libraries.push(request.url());
    }
  });
  await navigate(page, '/dashboard');

  await expect(page.getByTestId('stat-totalPapers')).toContainText(stats.examCount);
  await expect(page.getByTestId('stat-totalPapers')).toContainText('总试卷数');
  await expect(page.getByTestId('stat-totalCategories')).toContainText(
    String(Number.parseInt(stats.classCount, 10)),
  );
  await expect(page.getByTestId('stat-recentPapers')).toContainText('本周新增');
  await expect(page.getByTestId('stat-popularPapers')).toContainText('热门试卷');
  await expect(page.getByTestId('quick-card')).toHaveCount(categories.list.length);
  const cards = page.getByTestId('category-card');
  await expect(cards).toHaveCount(board.class_list.length);
  const first = board.class_list[0];
  await expect(cards.first()).toContainText(first.class);
  await expect(cards.first().getByTestId('paper-line')).toHaveCount(
    Math.min(10, first.list.length),
  );
  expect(libraries).toEqual([]);
  await page.context().close();
});

test('" 更多 " opens the catalogue on the category', async ({ browser }) => {
  const board = await serviceApi<Board>(session.token, 'GET', '/card/dashboard');
  const page = await openSignedIn(browser, session);
  await navigate(page, '/dashboard');
  await page.getByTestId('category-more').first().click();
  const name = board.class_list[0].class;
  await expect(page).toHaveURL(
    (url) =>
      url.pathname === '/exam' &&
      url.searchParams.get('category') === name &&
      url.searchParams.get('folderName') === name,
  );
  await page.context().close();
});

test('a quick-access card goes to the catalogue search for its category', async ({ browser }) => {
  const page = await openSignedIn(browser, session);
  await navigate(page, '/dashboard');
  const card = page.getByTestId('quick-card').first();
  const name = (await card.locator('.quick-name').textContent())!.trim();
  await card.click();
  await expect(toast(page, `正在跳转到 ${name} 分类`)).toBeVisible();
  await expect(page).toHaveURL(
    (url) =>
      url.pathname === '/exam' &&
      url.searchParams.get('category') === name &&
      url.searchParams.get('quickAccess') === 'true',
  );
  await page.context().close();
});

test('a paper clicked on the dashboard costs one browse point and opens in the viewer', async ({
  browser,
}) => {
  const user = await signInThroughService(undefined, '点卷同学');
  const board = await serviceApi<Board>(user.token, 'GET', '/card/dashboard');
  const paper = board.class_list
    .flatMap((c) => c.list.slice(0, 10))
    .find((p) => p.file_name.toLowerCase().endsWith('.pdf'));
  if (!paper) throw new Error('no PDF paper on the dashboard');
  const pages = await pdfPageCount(paper);
  const [pointsBefore, usageBefore] = await Promise.all([
    pointsOf(user.token),
    usageOf(user.token),
  ]);

  const page = await openSignedIn(browser, user);
  await navigate(page, '/dashboard');
  await page.getByTestId('paper-line').filter({ hasText: paper.file_name }).first().click();
  await expect(page).toHaveURL(
    (url) => url.pathname === '/document' && url.searchParams.get('id') === String(paper.id),
  );
  await expect(page.locator('.pdf-page-slot')).toHaveCount(pages);
  for (let n = 0; n < pages; n++) {
    const slot = page.locator('.pdf-page-slot').nth(n);
    await slot.scrollIntoViewIfNeeded();
    await expectPageDrawn(slot);
  }

  expect((await pointsOf(user.token)).browse_points).toBe(pointsBefore.browse_points - 1);
  expect((await usageOf(user.token)).daily_view_count).toBe(usageBefore.daily_view_count + 1);
  await page.context().close();
});

test('with no browse points a paper opens the viewer with the QR overlay', async ({ browser }) => {
  const user = await signInThroughService(undefined, '没点同学');
  await spendBrowsePoints(user.token);
  const page = await openSignedIn(browser, user);
  let charged = 0;
  page.on('request', (request) => {
    if (request.url() === `${SERVICE_ORIGIN}/api/point/consume`) charged++;
  });
  await navigate(page, '/dashboard');
  await page.getByTestId('paper-line').first().click();
  await expect(page).toHaveURL(
    (url) =>
      url.pathname === '/document' &&
      url.searchParams.get('showQRCode') === 'true' &&
      url.searchParams.get('qrCodeType') === 'browse',
  );
  await expect(page.getByTestId('qr-overlay')).toContainText('浏览点数不足');
  // The backdrop closes the overlay and leaves for the catalogue.
  await page.getByTestId('qr-overlay').click({ position: { x: 5, y: 5 } });
  await expect(page).toHaveURL(/\/exam$/);
  expect(charged).toBe(0);
  await page.context().close();
});
