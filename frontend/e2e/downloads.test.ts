// The downloads panel against the real service: progress of a slow file, a file request that
// fails after the charge and is retried free, cancelling, and the list after a reload.
import { readFileSync } from 'node:fs';
import { expect, test, type BrowserContext, type Page } from '@playwright/test';
import { contextWithSession, signInThroughService, type Session } from './helpers';
import { pointsOf } from './accountService';
import { paperBySize, sizeInBytes, staticUrl, type DemoPaper } from './papers';

let session: Session;
let paper: DemoPaper;

test.beforeEach(async () => {
  session = await signInThroughService();
  // The largest PDF of the demo catalogue, so that a throttled request takes a while.
  paper = await paperBySize(session.token, 'pdf', 1);
});

const rows = (page: Page) => page.locator('.paper-row:not(.header)');
const panel = (page: Page) => page.getByRole('dialog', { name: '下载列表' });
const downloadsButton = (page: Page) => page.getByRole('button', { name: /^下载列表/ });

/** The catalogue showing the paper's row alone. */
async function paperRow(page: Page) {
  await page.goto('/');
  await expect(page.locator('[data-view="ExamManagement"]')).toBeVisible();
  await page.getByPlaceholder('搜索文件...').fill(paper.file_name);
  const row = rows(page).filter({ hasText: paper.file_name }).first();
  await expect(row).toBeVisible();
  return row;
}

/** Chromium's own network throttle, so the body arrives over seconds in many chunks. */
async function throttle(context: BrowserContext, page: Page, bytesPerSecond: number) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: bytesPerSecond,
    uploadThroughput: -1,
  });
  return () =>
    cdp.send('Network.emulateNetworkConditions', {
      offline: false,
      latency: 0,
      downloadThroughput: -1,
      uploadThroughput: -1,
    });
}

/** The received byte count shown for the panel's first entry. */
async function receivedText(page: Page): Promise<string> {
  return (
    (await panel(page)
      .locator('.download-item')
      .first()
      .locator('.download-bytes')
      .textContent()) ?? ''
  );
}

test('a slow paper shows a moving progress bar, then 已完成; open and show stay hidden', async ({
  browser,
}) => {
  const size = sizeInBytes(paper.file_size);
  expect(size).toBeGreaterThan(50_000);
  const context = await contextWithSession(browser, session);
  const page = await context.newPage();
  const row = await paperRow(page);
  const before = await pointsOf(session.token);
  const unthrottle = await throttle(context, page, Math.round(size / 4));

  const download = page.waitForEvent('download', { timeout: 20_000 });
  await row.locator('.action.download').click();
  await expect(downloadsButton(page)).toHaveAccessibleName('下载列表，1 个下载进行中');
  await downloadsButton(page).click();
  const item = panel(page).locator('.download-item').first();
  await expect(item.locator('.download-state')).toHaveText('下载中');
  const bar = item.getByRole('progressbar');
  // Part-way: some bytes, not all, against the declared total.
  await expect
    .poll(async () => Number(await bar.getAttribute('aria-valuenow')), { timeout: 15_000 })
    .toBeGreaterThan(0);
  const early = Number(await bar.getAttribute('aria-valuenow'));
  expect(early).toBeLessThan(100);
  expect(await receivedText(page)).toMatch(/^[\d.]+ (B|KB|MB) \/ [\d.]+ (KB|MB)/);
  await expect
    .poll(async () => Number(await bar.getAttribute('aria-valuenow')), { timeout: 15_000 })
    .toBeGreaterThan(early);

  const saved = await download;
  await expect(item.locator('.download-state')).toHaveText('已完成', { timeout: 15_000 });
  await expect(page.getByRole('status').filter({ hasText: '下载完成' })).toHaveText(
    `试卷 ${paper.file_name} 下载完成`,
  );
  await expect(downloadsButton(page)).toHaveAccessibleName('下载列表');
  await expect(item.locator('.download-open, .download-show')).toHaveCount(0);
  const original = Buffer.from(await (await fetch(staticUrl(paper))).arrayBuffer());
  expect(readFileSync((await saved.path())!).equals(original)).toBe(true);
  expect((await pointsOf(session.token)).download_points).toBe(before.download_points - 1);

  // The list survives a reload; the panel closes on Escape and gives focus back.
  await unthrottle();
  await page.goto('/');
  await downloadsButton(page).click();
  await expect(panel(page).locator('.download-item').first().locator('.download-state')).toHaveText(
    '已完成',
  );
  await page.keyboard.press('Escape');
  await expect(panel(page)).toBeHidden();
  await expect(downloadsButton(page)).toBeFocused();
  await context.close();
});

test('a file request that fails after the charge shows 失败; 重试 completes without a charge', async ({
  browser,
}) => {
  const context = await contextWithSession(browser, session);
  const page = await context.newPage();
  const row = await paperRow(page);
  const before = await pointsOf(session.token);
  await page.route(staticUrl(paper), (route) => route.abort('connectionreset'), { times: 1 });

  await row.locator('.action.download').click();
  await expect(
    page.locator('.el-message', { hasText: '下载试卷失败: 网络连接失败' }),
  ).toBeVisible();
  await downloadsButton(page).click();
  const item = panel(page).locator('.download-item').first();
  await expect(item.locator('.download-state')).toHaveText('失败：网络连接失败');
  const charged = (await pointsOf(session.token)).download_points;
  expect(charged).toBe(before.download_points - 1);

  const download = page.waitForEvent('download');
  await item.locator('.download-retry').click();
  await download;
  await expect(item.locator('.download-state')).toHaveText('已完成');
  await expect(panel(page).locator('.download-item')).toHaveCount(1);
  expect((await pointsOf(session.token)).download_points).toBe(charged);
  await context.close();
});

test('cancelling aborts the request and saves nothing; the retry is free', async ({ browser }) => {
  const context = await contextWithSession(browser, session);
  const page = await context.newPage();
  const row = await paperRow(page);
  const unthrottle = await throttle(context, page, 20_000);
  const downloads: string[] = [];
  page.on('download', (d) => downloads.push(d.suggestedFilename()));
  const aborted = page.waitForEvent('requestfailed', (r) => r.url() === staticUrl(paper));

  await row.locator('.action.download').click();
  await downloadsButton(page).click();
  const item = panel(page).locator('.download-item').first();
  await expect
    .poll(async () => Number(await item.getByRole('progressbar').getAttribute('aria-valuenow')))
    .toBeGreaterThan(0);
  await item.locator('.download-cancel').click();
  await expect(item.locator('.download-state')).toHaveText('已取消');
  await aborted;
  const charged = (await pointsOf(session.token)).download_points;
  await expect(row.locator('.download-tag')).toHaveCount(0);

  await unthrottle();
  const download = page.waitForEvent('download');
  await item.locator('.download-retry').click();
  await download;
  await expect(item.locator('.download-state')).toHaveText('已完成');
  expect(downloads).toEqual([paper.file_name]);
  expect((await pointsOf(session.token)).download_points).toBe(charged);
  await context.close();
});
