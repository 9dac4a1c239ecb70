// Catalogue journeys against the real service: browsing, search, scroll loading, the
// preview gate and both download roads.
import { readFileSync } from 'node:fs';
import {
  expect,
  test,
  type Browser,
  type BrowserContext,
  type Page,
  type Request,
} from '@playwright/test';
import { SERVICE_ORIGIN } from './env';
import { contextWithSession, signInThroughService, type Session } from './helpers';
import { pointsOf, serviceApi, submitForm } from './accountService';

// One 5-second poll and slack for its request, still short of two polls.
const ONE_POLL = { timeout: 8_000 };

function toast(page: Page, text: string) {
  return page.locator('.el-message', { hasText: text });
}

const LIST_URL = `${SERVICE_ORIGIN}/api/paper/list`;

function isListRequest(request: Request): boolean {
  return request.url().startsWith(LIST_URL);
}

const listUrl = (url: URL) => url.href.startsWith(LIST_URL);

/** Holds back the answers to the requests `match` picks until the returned function is called. */
async function holdAnswers(page: Page, match: (url: URL) => boolean): Promise<() => void> {
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  await page.route(match, async (route) => {
    await held;
    await route.continue();
  });
  return release;
}

function queryOf(request: Request): Record<string, string> {
  return Object.fromEntries(new URL(request.url()).searchParams);
}

/** Every /paper/list request the page sends, in order. */
function recordListRequests(page: Page): Record<string, string>[] {
  const seen: Record<string, string>[] = [];
  page.on('request', (request) => {
    if (isListRequest(request)) seen.push(queryOf(request));
  });
  return seen;
}

/** Spends every point of one kind on the service, as if used up earlier today. */
async function spendAll(session: Session, kind: 'browse' | 'download'): Promise<void> {
  const points = await pointsOf(session.token);
  const held = kind === 'browse' ? points.browse_points : points.download_points;
  if (held > 0) {
    await serviceApi(session.token, 'POST', '/point/consume', {
      point_type: kind,
      points: held,
      description: 'e2e',
      related_id: '',
    });
  }
}

async function watchAdvertisement(session: Session, kind: 'browse' | 'download'): Promise<void> {
  const codes = await serviceApi<Record<string, string>>(session.token, 'GET', '/user/qrcodes');
  const ticket = new URL(codes[`qrcode_${kind}_url`]).searchParams.get('ticket');
  if (!ticket) throw new Error(`no ticket in the ${kind} QR code`);
  await submitForm('/ad/complete', { ticket });
}

async function openCatalogue(
  page: Page,
  path = '/exam',
): Promise<{ requests: Record<string, string>[] }> {
  const requests = recordListRequests(page);
  await page.goto('/');
  await expect(page.locator('[data-view="ExamManagement"]')).toBeVisible();
  if (path !== '/exam') {
    // The page is only ever loaded at "/"; other routes are reached in-page, and the
    // catalogue reads its query only when entered from another route.
    await page.evaluate(() => window.__lumoraDev!.router.push('/dashboard'));
    await expect(page).toHaveURL(/\/dashboard$/);
    requests.length = 0;
    await page.evaluate((to) => window.__lumoraDev!.router.push(to), path);
  }
  return { requests };
}

const rows = (page: Page) => page.locator('.paper-row:not(.header)');
const tableArea = (page: Page) => page.getByTestId('table-area');

async function rowOfType(page: Page, tag: string) {
  const row = rows(page).filter({
    has: page.locator('.c-style', { hasText: new RegExp(`^${tag}$`) }),
  });
  await expect(row.first()).toBeVisible();
  return row.first();
}

let session: Session;

/** A page of its own, signed in as the journeys' user. */
async function signedInPage(browser: Browser): Promise<{ context: BrowserContext; page: Page }> {
  const context = await contextWithSession(browser, session);
  return { context, page: await context.newPage() };
}

/** The catalogue opened at "/", its first page of rows counted in the status bar. */
async function openFirstPage(page: Page) {
  const opened = await openCatalogue(page);
  const count = page.getByTestId('status-count');
  await expect(count).toHaveText(/^显示 100 /);
  return { ...opened, count };
}

test.beforeEach(async () => {
  session = await signInThroughService();
});

test.describe('browsing', () => {
  test('opening /exam lists the whole catalogue with the tree two levels open', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    const { requests, count } = await openFirstPage(page);
    await expect(count).toHaveText(/^显示 100 \/ \d+ 个试卷$/);
    expect(requests[0]).toEqual({ page: '1', page_size: '100' });
    // Top level and subjects open: the grades of a subject are visible.
    const tree = page.locator('.folder-tree');
    await expect(tree.locator('[data-folder="初中全科"]')).toBeVisible();
    await expect(tree.locator('[data-folder="数学"]')).toBeVisible();
    await expect(tree.locator('[data-folder="七年级"]').first()).toBeVisible();
    await expect(tree.locator('[data-folder="上学期"]')).toHaveCount(0);
    await expect(page.locator('.status-hint')).toHaveText('向下滚动加载更多');
    await expect(rows(page).first().locator('.c-index')).toHaveText('1');
    // The type cell draws its picture itself, 28 x 28 px.
    const picture = await rows(page)
      .first()
      .locator('.c-type')
      .evaluate((cell) => {
        const drawn = getComputedStyle(cell, '::before');
        return `${drawn.width} ${drawn.height} ${/pdf|doc/.exec(drawn.backgroundImage)?.[0]}`;
      });
    expect(picture).toMatch(/^28px 28px (pdf|doc)$/);
    // A long name shows in full in a tooltip.
    const name = rows(page).first().locator('.paper-name');
    const fullName = (await name.textContent())!;
    expect([...fullName].length).toBeGreaterThan(30);
    await name.hover();
    await expect(page.locator('.el-popper', { hasText: fullName })).toBeVisible();
    // So does a folder's label once the pointer rests on it; the name's tooltip goes.
    await tree.locator('[data-folder="初中全科"] .tree-label').hover();
    await expect(page.locator('.el-popper', { hasText: /^初中全科$/ })).toBeVisible();
    await expect(page.locator('.el-popper', { hasText: fullName })).toBeHidden();

    // Scrolling to the bottom appends page 2, and the area moves back up by 140 px. The new
    // page, right at the view, is laid out from its first frame on, not skipped first.
    const appendedLaidOut = page.evaluate(
      () =>
        new Promise<boolean>((resolve) => {
          const watcher = new MutationObserver((changes) => {
            for (const change of changes) {
              for (const node of Array.from(change.addedNodes)) {
                if (!(node instanceof HTMLElement) || !node.matches('.paper-rows')) continue;
                watcher.disconnect();
                requestAnimationFrame(() => resolve(node.hasAttribute('data-laid-out')));
                return;
              }
            }
          });
          watcher.observe(document.querySelector('.paper-body')!, { childList: true });
        }),
    );
    const bottom = await tableArea(page).evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      return el.scrollTop;
    });
    await expect(count).toHaveText(/^显示 200 \/ \d+ 个试卷$/);
    expect(await appendedLaidOut).toBe(true);
    expect(await tableArea(page).evaluate((el) => el.scrollTop)).toBe(bottom - 140);
    expect(requests.map((q) => q.page)).toEqual(['1', '2']);
    await context.close();
  });

  test('the tree: its caret opens and shuts a folder unlisted, a click elsewhere lists it shut', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    // Which folders' children slide: only those the user opens or shuts.
    await page.addInitScript(() => {
      const slid: string[] = [];
      (window as unknown as { slid: string[] }).slid = slid;
      const animate = Element.prototype.animate;
      Element.prototype.animate = function (this: Element, ...args) {
        const item = this.closest('[role="treeitem"]');
        if (item) slid.push(item.querySelector('[data-folder]')!.getAttribute('data-folder')!);
        return animate.apply(this, args);
      };
    });
    const slid = () => page.evaluate(() => (window as unknown as { slid: string[] }).slid);
    const { requests } = await openCatalogue(page);
    await expect(page.getByTestId('status-count')).toHaveText(/^显示 100 /);
    const tree = page.getByRole('tree', { name: '文件夹' });
    const math = tree.getByRole('treeitem', { name: /^数学/ });
    const grade = math.getByRole('group').locator('[data-folder="七年级"]');
    await expect(math).toHaveAttribute('aria-level', '2');
    await expect(math).toHaveAttribute('aria-expanded', 'true');
    await expect(grade).toBeVisible();
    expect(await slid()).toEqual([]);

    await math.locator('> .tree-row .tree-caret').click();
    await expect(math).toHaveAttribute('aria-expanded', 'false');
    await expect(grade).toHaveCount(0);
    expect(await slid()).toEqual(['数学']);
    await math.locator('> .tree-row .tree-label').click();
    await expect.poll(() => requests.at(-1)?.file_path).toBe('初中全科/数学');
    await expect(math).toHaveAttribute('aria-selected', 'true');
    await expect(math).toHaveAttribute('aria-expanded', 'false');
    await expect(tree.locator('[aria-selected]')).toHaveCount(1);

    await math.locator('> .tree-row .tree-caret').click();
    await expect(math).toHaveAttribute('aria-expanded', 'true');
    await expect(grade).toBeVisible();
    expect(requests).toHaveLength(2);
    expect(await slid()).toEqual(['数学', '数学']);
    await context.close();
  });

  test('a failed tree request leaves the tree empty, saying so once the page is up', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    await page.route(`${SERVICE_ORIGIN}/api/folder/tree`, (route) =>
      route.fulfill({
        json: { code: 1, msg: '目录服务维护中', data: null },
        headers: { 'Access-Control-Allow-Origin': '*' },
      }),
    );
    const { requests } = await openCatalogue(page);
    await expect(toast(page, '加载目录树失败: 目录服务维护中')).toBeVisible();
    await expect(page.getByTestId('status-count')).toHaveText(/^显示 100 /);
    expect(requests[0]).toEqual({ page: '1', page_size: '100' });
    const tree = page.getByRole('tree', { name: '文件夹' });
    await expect(tree).toHaveText('暂无数据');
    await expect(tree.getByRole('treeitem')).toHaveCount(0);
    await context.close();
  });

  test('search: one trimmed request after typing stops, folder picked with the text', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    const { requests } = await openFirstPage(page);
    const box = page.getByPlaceholder('搜索文件...');
    await box.pressSequentially('  期中 ', { delay: 60 });
    await expect.poll(() => requests.length).toBe(2);
    expect(requests[1]).toEqual({ page: '1', page_size: '100', keyword: '期中' });
    await expect(rows(page).first()).toBeVisible();
    for (const name of await rows(page).locator('.paper-name').allTextContents()) {
      expect(name).toContain('期中');
    }

    await page.locator('.folder-tree [data-folder="数学"]').click();
    await expect.poll(() => requests.length).toBe(3);
    expect(requests[2]).toEqual({
      page: '1',
      page_size: '100',
      file_path: '初中全科/数学',
      keyword: '期中',
    });
    await expect(
      page.locator('[role="treeitem"][aria-selected="true"] > [data-folder="数学"]'),
    ).toBeVisible();
    for (const name of await rows(page).locator('.paper-name').allTextContents()) {
      expect(name).toMatch(/数学.*期中|期中.*数学/);
    }
    await context.close();
  });

  test('a keystroke empties the list at once; its rows leave the document soon after', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    await openFirstPage(page);
    // The search's answer is held back: only the emptied list is on show meanwhile.
    const release = await holdAnswers(page, listUrl);
    await page.getByPlaceholder('搜索文件...').fill('期中');
    await expect(page.getByTestId('status-count')).toHaveText(/^显示 0 /);
    // Neither a screen reader nor the keyboard meets the old rows, then they are gone.
    await expect(page.getByRole('grid').getByRole('row')).toHaveCount(1);
    await expect(rows(page)).toHaveCount(0);
    release();
    await expect(rows(page).first()).toContainText('期中');
    await context.close();
  });

  test('loaded rows are laid out ahead once idle, drawn alike; a keystroke meanwhile leaves none', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    const { count } = await openFirstPage(page);
    type Catalogue = { loadMore(): Promise<void> };
    await page.evaluate(async () => {
      const catalogue = window.__lumoraDev!.catalogue as Catalogue;
      await catalogue.loadMore();
      await catalogue.loadMore();
    });
    await expect(count).toHaveText(/^显示 300 /);
    const body = page.locator('.paper-body');
    const blocks = page.locator('.paper-rows');
    await expect(body).toHaveAttribute('data-laid-out', '');
    expect(
      await blocks.evaluateAll((all) => all.map((b) => getComputedStyle(b).contentVisibility)),
    ).toEqual(['visible', 'visible', 'visible']);
    // Across the first two blocks' edge, the same pixels as the engine's drawing of a block in
    // view under content-visibility: auto.
    await tableArea(page).evaluate((area) => (area.scrollTop = 95 * 44));
    const laidOut = await tableArea(page).screenshot();
    const skipped = await page.addStyleTag({
      content:
        '.paper-table .paper-rows { content-visibility: auto !important; contain: none !important; }',
    });
    expect(await tableArea(page).screenshot()).toEqual(laidOut);
    await skipped.evaluate((style) => (style as Element).remove());

    // A page appended, then a keystroke before its block is laid out: the old rows leave all
    // the same, and the search's rows are laid out in turn. The search's answer is held back
    // until the emptied list has been seen.
    const release = await holdAnswers(
      page,
      (url) => listUrl(url) && url.searchParams.get('keyword') === '期中',
    );
    const pending = await page.evaluate(async () => {
      await (window.__lumoraDev!.catalogue as Catalogue).loadMore();
      const laid = document.querySelector('.paper-body')!.hasAttribute('data-laid-out');
      const input = document.querySelector<HTMLInputElement>('input[placeholder="搜索文件..."]')!;
      input.value = '期中';
      input.dispatchEvent(new Event('input', { bubbles: true }));
      return !laid;
    });
    expect(pending).toBe(true);
    await expect(count).toHaveText(/^显示 0 /);
    await expect(page.getByRole('grid').getByRole('row')).toHaveCount(1);
    release();
    await expect(rows(page).first()).toContainText('期中');
    await expect(rows(page).filter({ hasNotText: '期中' })).toHaveCount(0);
    await expect(body).toHaveAttribute('data-laid-out', '');
    await expect(blocks.first()).toHaveAttribute('data-laid-out', '');
    await context.close();
  });

  test('a page load: its mask covers the page, marking nothing that holds the rows; the new block is laid out once scrolling pauses', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    const { count } = await openFirstPage(page);
    const body = page.locator('.paper-body');
    await expect(body).toHaveAttribute('data-laid-out', '');
    const release = await holdAnswers(page, listUrl);
    // Class changes on any element that holds the rows restyle every loaded row.
    await page.evaluate(() => {
      const marks: string[] = [];
      const rowsBody = document.querySelector('.paper-body')!;
      new MutationObserver((records) => {
        for (const r of records) if (r.target.contains(rowsBody)) marks.push(String(r.target));
      }).observe(document.documentElement, {
        attributes: true,
        attributeFilter: ['class'],
        subtree: true,
      });
      Object.assign(window, { ancestorMarks: marks });
    });
    await page.evaluate(
      () => void (window.__lumoraDev!.catalogue as { loadMore(): Promise<void> }).loadMore(),
    );
    const mask = page.locator('.catalogue-mask');
    await expect(mask).toBeVisible();
    await expect(mask).toContainText('加载中...');
    const cover = await page.evaluate(() => {
      // The mask's box, and the page's inside its border.
      const mask = document.querySelector('.catalogue-mask')!.getBoundingClientRect();
      const section = document.querySelector('.exam-management')!;
      const edge = section.getBoundingClientRect();
      const inner = [
        edge.left + section.clientLeft,
        edge.top + section.clientTop,
        section.clientWidth,
        section.clientHeight,
      ];
      const area = document.querySelector('[data-testid="table-area"]')!.getBoundingClientRect();
      const hit = document.elementFromPoint(area.left + area.width / 2, area.top + 60);
      return {
        mask: [mask.left, mask.top, mask.width, mask.height].map(Math.round),
        page: inner.map(Math.round),
        background: getComputedStyle(document.querySelector('.catalogue-mask')!).backgroundColor,
        takesPointer: hit?.closest('.catalogue-mask') !== null,
      };
    });
    expect(cover.mask).toEqual(cover.page);
    expect(cover).toMatchObject({ background: 'rgba(255, 255, 255, 0.8)', takesPointer: true });

    // The answer arrives while the user keeps scrolling: the new block waits to be laid out
    // until the table area has been still for a moment.
    const laidWhileScrolling = page.evaluate(async () => {
      const area = document.querySelector<HTMLElement>('[data-testid="table-area"]')!;
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      while (document.querySelectorAll('.paper-rows').length < 2) {
        area.scrollTop = area.scrollTop > 0 ? 0 : 1;
        await frame();
      }
      const block = document.querySelectorAll('.paper-rows')[1];
      let laid = false;
      for (const end = performance.now() + 1500; performance.now() < end;) {
        area.scrollTop = area.scrollTop > 0 ? 0 : 1;
        await frame();
        laid ||= block.hasAttribute('data-laid-out');
      }
      return laid;
    });
    release();
    expect(await laidWhileScrolling).toBe(false);
    await expect(count).toHaveText(/^显示 200 /);
    await expect(mask).toBeHidden();
    await expect(page.locator('.paper-rows').nth(1)).toHaveAttribute('data-laid-out', '');
    await expect(body).toHaveAttribute('data-laid-out', '');
    expect(
      await page.evaluate(() => (window as unknown as { ancestorMarks: string[] }).ancestorMarks),
    ).toEqual([]);
    await context.close();
  });

  test('the actions column stays at the right edge when the table scrolls sideways', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    await page.setViewportSize({ width: 1400, height: 800 });
    await openCatalogue(page);
    await expect(rows(page).first()).toBeVisible();
    // Where the actions column is, against the table area's visible right edge.
    const actionsGap = () =>
      tableArea(page).evaluate((area) => {
        const actions = area.querySelector('.paper-row:not(.header) .c-actions')!;
        const edge = area.getBoundingClientRect().left + area.clientWidth;
        return Math.round(edge - actions.getBoundingClientRect().right);
      });
    expect(await actionsGap()).toBe(0);
    // Too narrow for the table: scrolled halfway sideways, the actions are still in view.
    await page.setViewportSize({ width: 900, height: 800 });
    await expect(page.locator('.paper-table')).toHaveClass(/pinned-actions/);
    await tableArea(page).evaluate((area) => (area.scrollLeft = 100));
    expect(await tableArea(page).evaluate((area) => area.scrollLeft)).toBeGreaterThan(0);
    expect(await actionsGap()).toBe(0);
    await page.setViewportSize({ width: 1400, height: 800 });
    await expect(page.locator('.paper-table')).not.toHaveClass(/pinned-actions/);
    await context.close();
  });

  test('a search typed while a page loads ends showing the search rows', async ({ browser }) => {
    const { context, page } = await signedInPage(browser);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let first = true;
    await page.route(listUrl, async (route) => {
      if (first) {
        first = false;
        await held;
      }
      await route.continue();
    });
    await page.clock.install();
    const { requests } = await openCatalogue(page);
    await expect.poll(() => requests.length).toBe(1);
    await page.getByPlaceholder('搜索文件...').fill('答案速查');
    // The debounce runs out while the first page is still held back.
    await page.clock.runFor(600);
    expect(requests).toHaveLength(1);
    release();
    await expect.poll(() => requests.length).toBe(2);
    expect(requests[1].keyword).toBe('答案速查');
    await expect(rows(page).first()).toBeVisible();
    for (const name of await rows(page).locator('.paper-name').allTextContents()) {
      expect(name).toContain('答案速查');
    }
    await context.close();
  });

  test('?folderName= locates, highlights and lists the folder', async ({ browser }) => {
    const { context, page } = await signedInPage(browser);
    const { requests } = await openCatalogue(page, '/exam?folderName=物理&category=物理');
    await expect(toast(page, '已定位到分类: 物理')).toBeVisible();
    await expect(
      page.locator('[role="treeitem"][aria-selected="true"] > [data-folder="物理"]'),
    ).toBeVisible();
    await expect.poll(() => requests.at(-1)?.file_path).toBe('初中全科/物理');
    await expect(rows(page).first()).toBeVisible();
    await context.close();
  });

  test('?quickAccess= with no matching paper falls back to the folder of that name', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    // The service finds nothing for the bare keyword: the page then looks for the folder.
    await page.route(listUrl, async (route) => {
      const q = queryOf(route.request());
      if (q.keyword && !q.file_path) {
        await route.fulfill({
          json: { code: 0, msg: '', data: { list: [], total: 0 } },
          headers: { 'Access-Control-Allow-Origin': '*' },
        });
      } else {
        await route.continue();
      }
    });
    const { requests } = await openCatalogue(page, '/exam?quickAccess=true&category=化学');
    await expect(toast(page, '正在搜索 "化学" 相关试卷')).toBeVisible();
    await expect(toast(page, '已定位到分类: 化学')).toBeVisible();
    await expect(
      page.locator('[role="treeitem"][aria-selected="true"] > [data-folder="化学"]'),
    ).toBeVisible();
    await expect(page.getByPlaceholder('搜索文件...')).toHaveValue('化学');
    await expect
      .poll(() => requests.at(-1))
      .toEqual({ page: '1', page_size: '100', file_path: '初中全科/化学', keyword: '化学' });
    await expect(rows(page).first()).toBeVisible();
    await context.close();
  });
});

test.describe('opening', () => {
  test('a double-clicked PDF charges one browse point and opens the viewer', async ({
    browser,
  }) => {
    const { context, page } = await signedInPage(browser);
    await openCatalogue(page);
    const before = await pointsOf(session.token);
    expect(before.browse_points).toBeGreaterThan(0);
    const clicks: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/increment-click')) clicks.push(r.url());
    });
    await (await rowOfType(page, 'PDF')).dblclick();
    await expect(page.locator('.viewer-dialog [data-view="DocumentViewer"]')).toBeVisible();
    expect((await pointsOf(session.token)).browse_points).toBe(before.browse_points - 1);
    expect(clicks).toHaveLength(1);
    await context.close();
  });

  test('with no browse points the viewer opens with its QR offer, nothing charged', async ({
    browser,
  }) => {
    await spendAll(session, 'browse');
    const { context, page } = await signedInPage(browser);
    const charged: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/increment-click') || r.url().includes('/point/consume'))
        charged.push(r.url());
    });
    await openCatalogue(page);
    await (await rowOfType(page, 'PDF')).locator('.action.view').click();
    await expect(toast(page, '今日预览点数已用完，剩余点数：0')).toBeVisible();
    await expect(page.locator('.viewer-dialog [data-view="DocumentViewer"]')).toBeVisible();
    expect(charged).toEqual([]);
    expect((await pointsOf(session.token)).browse_points).toBe(0);
    await context.close();
  });

  test('a .txt row asks first, then downloads through the service', async ({ browser }) => {
    const { context, page } = await signedInPage(browser);
    await openCatalogue(page);
    await page.getByPlaceholder('搜索文件...').fill('答案速查');
    const row = await rowOfType(page, 'TXT');
    const name = (await row.locator('.paper-name').textContent())!;
    await row.dblclick();
    const box = page.locator('.el-message-box');
    await expect(box).toContainText(`试卷 "${name}" 不支持在线预览，是否下载？`);
    const download = page.waitForEvent('download');
    await box.getByRole('button', { name: '下载' }).click();
    expect((await download).suggestedFilename()).toBe(name);
    await expect(toast(page, `试卷 ${name} 下载完成`)).toBeVisible();
    await context.close();
  });
});

test.describe('downloading', () => {
  test('the download button charges one point and saves the very file', async ({ browser }) => {
    const { context, page } = await signedInPage(browser);
    await openCatalogue(page);
    const before = await pointsOf(session.token);
    const row = await rowOfType(page, 'PDF');
    const name = (await row.locator('.paper-name').textContent())!;
    const download = page.waitForEvent('download');
    await row.locator('.action.download').click();
    const saved = await download;
    expect(saved.suggestedFilename()).toBe(name);
    await expect(row.locator('.download-tag')).toHaveText('下载 1');
    await expect(toast(page, `试卷 ${name} 下载开始`)).toBeVisible();
    expect((await pointsOf(session.token)).download_points).toBe(before.download_points - 1);
    const list = await serviceApi<{ list: { file_path: string; file_name: string }[] }>(
      session.token,
      'GET',
      `/paper/list?keyword=${encodeURIComponent(name)}&page_size=1`,
    );
    const paper = list.list[0];
    const original = await fetch(
      `${SERVICE_ORIGIN}/static/${paper.file_path.split('/').map(encodeURIComponent).join('/')}/${encodeURIComponent(paper.file_name)}`,
    );
    const bytes = Buffer.from(await original.arrayBuffer());
    expect(readFileSync((await saved.path())!).equals(bytes)).toBe(true);
    await context.close();
  });

  test('with no download points the QR dialog waits for a point, then downloads', async ({
    browser,
  }) => {
    await spendAll(session, 'download');
    const { context, page } = await signedInPage(browser);
    await openCatalogue(page);
    const row = await rowOfType(page, 'PDF');
    await row.locator('.action.download').click();
    const dialog = page.locator('.download-qr-dialog');
    await expect(dialog.locator('.el-dialog__title')).toHaveText('下载点数不足');
    await expect(dialog).toContainText('请使用微信扫码观看广告后可下载此资料');
    await expect(dialog.locator('img.qr-image')).toBeVisible();
    const download = page.waitForEvent('download', ONE_POLL);
    await watchAdvertisement(session, 'download');
    await expect(dialog).toBeHidden(ONE_POLL);
    await download;
    await expect(toast(page, '点数充足，正在为您开始下载')).toBeVisible();
    await expect(row.locator('.download-tag')).toHaveText('下载 1');
    await context.close();
  });

  test('closing the QR dialog stops the points poll', async ({ browser }) => {
    await spendAll(session, 'download');
    const { context, page } = await signedInPage(browser);
    await page.clock.install();
    const polls: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/point/info')) polls.push(r.url());
    });
    await openCatalogue(page);
    // The sidebar card refreshes the points too; collapsing the sidebar unmounts it.
    await page.locator('.sidebar-toggle').click();
    await expect(page.getByTestId('user-info-card')).toHaveCount(0);
    await (await rowOfType(page, 'PDF')).locator('.action.download').click();
    const dialog = page.locator('.download-qr-dialog');
    await expect(dialog).toBeVisible();
    const start = polls.length;
    await page.clock.runFor(5_000);
    await expect.poll(() => polls.length).toBe(start + 1);
    await page.keyboard.press('Escape');
    await expect(dialog).toBeHidden();
    const after = polls.length;
    await page.clock.runFor(30_000);
    // Nothing is scheduled any more, whatever else the page does.
    expect(polls.length).toBe(after);
    await context.close();
  });
});
