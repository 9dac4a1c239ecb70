import { expect, test, type Page } from '@playwright/test';
import { SERVICE_ORIGIN } from './env';
import {
  contextWithSession,
  readHostLog,
  signInThroughService,
  storedSession,
  tokenWithExp,
  type HostOperation,
} from './helpers';

async function expectLayout(page: Page): Promise<void> {
  await expect(page.locator('.title-bar .app-title')).toHaveText('Lumora - 墨川教材助手');
  await expect(page.locator('.sidebar-heading')).toHaveText('导航菜单');
  await expect(page.locator('.menu-item .menu-label')).toHaveText([
    '教材看板',
    '教材仓库',
    '套餐订阅',
    '分享推广',
    '个人中心',
  ]);
  await expect(page.locator('.el-breadcrumb__inner').first()).toHaveText('首页');
}

test('a first start lands on the login route inside the layout', async ({ page }) => {
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  await expectLayout(page);
  await expect(page.locator('[data-view="WechatLogin"]')).toBeVisible();
  await expect(page.locator('.el-breadcrumb__item')).toHaveCount(1);
  // The view's own stylesheet came through the route-view loader.
  await expect(
    page.locator('head link[rel="stylesheet"][href*="/assets/WechatLogin-"]'),
  ).toHaveCount(1);
  await expect(page.locator('.menu-item.active')).toHaveAttribute('data-menu', 'exam');
});

test('the host serves the built page at "/" with its scripts first', async ({ request }) => {
  const response = await request.get('/');
  expect(response.status()).toBe(200);
  const html = await response.text();
  const head = /<head>([\s\S]*)<\/head>/.exec(html)![1];
  const all = [...head.matchAll(/<(script|link)\b[^>]*>/g)].map((m) => m[0]);
  // Besides, only preloads of the first screen's web fonts.
  const preloads = all.filter((tag) => tag.includes('rel="preload"'));
  for (const tag of preloads) expect(tag).toMatch(/href="\/assets\/[^"]+\.woff2" as="font"/);
  const tags = all.filter((tag) => !preloads.includes(tag));
  // The host's two scripts, the inline check of the stored session, then the page's one module
  // script and one stylesheet.
  expect(tags).toHaveLength(5);
  expect(tags[0]).toContain('src="/nimbo/ipc.js"');
  expect(tags[1]).toContain('src="/nimbo/runtime.js"');
  expect(tags[2]).toBe('<script>');
  expect(tags[3]).toMatch(/type="module".*src="\/assets\/index-[^"]+\.js"/);
  expect(tags[4]).toMatch(/rel="stylesheet".*href="\/assets\/index-[^"]+\.css"/);
  // The body is #app holding the first screen, drawn before the script runs.
  const body = /<body>([\s\S]*)<\/body>/.exec(html)![1].trim();
  expect(body).toMatch(/^<div id="app" data-first-screen(="")?>/);
  expect(body).toContain('data-view="WechatLogin"');
  expect(html).toMatch(/<html lang="en">/);
  expect(html).toContain('<title>Lumora</title>');
  // Only "/" serves the page: a route path loaded directly is not found.
  expect((await request.get('/exam')).status()).toBe(404);
});

test('a stored expired token is ended by the guard', async ({ browser }) => {
  const context = await contextWithSession(browser, {
    token: tokenWithExp(Math.floor(Date.now() / 1000) - 60),
    user: { id: 1, nickname: '过期用户' },
  });
  const page = await context.newPage();
  const warnings: string[] = [];
  page.on('console', (message) => warnings.push(message.text()));
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.locator('[data-view="WechatLogin"]')).toBeVisible();
  expect(await storedSession(page)).toEqual({ auth_token: null, user_id: null, user_info: null });
  expect(warnings).toContain('JWT token已过期');
  await context.close();
});

test('a signed-in session opening "/" lands on /exam', async ({ browser }) => {
  const session = await signInThroughService();
  const context = await contextWithSession(browser, session);
  const page = await context.newPage();
  await page.goto('/');
  await expect(page).toHaveURL(/\/exam$/);
  await expectLayout(page);
  await expect(page.locator('[data-view="ExamManagement"]')).toBeVisible();
  await expect(page.locator('.el-breadcrumb__inner')).toHaveText(['首页', '教材仓库']);
  await expect(page.locator('.menu-item.active')).toHaveAttribute('data-menu', 'exam');
  await page.locator('[data-menu="dashboard"]').click();
  await expect(page).toHaveURL(/\/dashboard$/);
  // A signed-in user sent to the login route is brought back to /exam.
  await page.evaluate(() => window.__lumoraDev!.router.push('/login'));
  await expect(page).toHaveURL(/\/exam$/);
  expect((await storedSession(page)).auth_token).toBe(session.token);
  await context.close();
});

test('the title-bar buttons and customer service reach the host', async ({ page }) => {
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  // Only what the page asked of the window counts here, not the host's own load events.
  const windowOps = new Set(['WindowMinimise', 'WindowToggleMaximise', 'Quit', 'BrowserOpenURL']);
  const before = readHostLog().length;
  const newOps = (): HostOperation[] =>
    readHostLog()
      .slice(before)
      .filter((entry) => windowOps.has(entry.op) || entry.op.startsWith('Start'));
  const steps = (ops: HostOperation[]) => ops.map((entry) => [entry.op, entry.window]);

  await page.locator('.minimize-btn').click();
  await expect.poll(() => steps(newOps())).toEqual([['WindowMinimise', 'minimised']]);
  await page.locator('.maximize-btn').click();
  await expect.poll(() => steps(newOps()).at(-1)).toEqual(['WindowToggleMaximise', 'maximised']);
  await page.locator('.app-title').dblclick();
  await expect.poll(() => steps(newOps()).at(-1)).toEqual(['WindowToggleMaximise', 'normal']);
  await page.locator('.service-btn').click();
  await expect
    .poll(() => newOps().at(-1))
    .toMatchObject({
      op: 'BrowserOpenURL',
      url: `${SERVICE_ORIGIN}/kefu`,
    });
  await page.locator('.close-btn').click();
  await expect.poll(() => newOps().at(-1)?.op).toBe('Quit');
  // Exactly these five, in order: no press on a button started a window move.
  expect(newOps().map((entry) => entry.op)).toEqual([
    'WindowMinimise',
    'WindowToggleMaximise',
    'WindowToggleMaximise',
    'BrowserOpenURL',
    'Quit',
  ]);
  // Quit is only logged: the page is still served (at "/", the only path it has).
  await page.goto('/');
  await expect(page.locator('.app-title')).toBeVisible();
});

test('the window buttons and the sidebar toggle are 28 px rounded squares', async ({ page }) => {
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  const buttons = page.locator('.window-controls .control-btn');
  // The downloads button, then the four window buttons in their order.
  await expect(buttons).toHaveCount(5);
  for (const [i, name] of [
    'downloads-btn',
    'service-btn',
    'minimize-btn',
    'maximize-btn',
    'close-btn',
  ].entries()) {
    await expect(buttons.nth(i)).toHaveClass(new RegExp(`\\b${name}\\b`));
  }
  const boxes = [];
  for (const button of [...(await buttons.all()), page.locator('.sidebar-toggle')]) {
    const box = (await button.boundingBox())!;
    expect([box.width, box.height]).toEqual([28, 28]);
    expect(
      parseFloat(await button.evaluate((b) => getComputedStyle(b).borderRadius)),
    ).toBeGreaterThan(0);
    await expect(button).not.toHaveCSS('background-color', 'rgb(239, 239, 239)');
    boxes.push(box);
  }
  for (let i = 1; i < 5; i++) expect(boxes[i].x - (boxes[i - 1].x + boxes[i - 1].width)).toBe(8);
  for (const [selector, colour] of [
    ['.close-btn', 'rgb(255, 95, 87)'],
    ['.minimize-btn', 'rgb(255, 189, 46)'],
    ['.maximize-btn', 'rgb(40, 202, 66)'],
  ]) {
    await page.locator(selector).hover();
    await expect(page.locator(selector)).toHaveCSS('background-color', colour);
  }
});

test("the frame's controls show their tips, one at a time, from one tooltip", async ({ page }) => {
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  const tip = page.locator('.el-popper[role="tooltip"]:visible');
  await expect(tip).toHaveCount(0);
  for (const [selector, text, placement] of [
    ['.minimize-btn', '最小化', 'bottom'],
    ['.close-btn', '关闭', 'bottom'],
    ['.downloads-btn', '下载列表', 'bottom'],
    ['.sidebar-toggle', '收起导航栏', 'right'],
  ]) {
    await page.locator(selector).hover();
    await expect(tip).toHaveText(text);
    await expect(tip).toHaveAttribute('data-popper-placement', placement);
    await expect(tip).toHaveCount(1);
  }
  // The tip follows the control's state while it shows.
  await page.locator('.sidebar-toggle').click();
  await expect(tip).toHaveText('展开导航栏');
  await page.locator('.app-title').hover();
  await expect(tip).toHaveCount(0);
});

test('collapsing the sidebar hides the labels and keeps the icons', async ({ page }) => {
  await page.goto('/');
  const toggle = page.locator('.sidebar-toggle');
  await expect(toggle).toHaveAttribute('aria-label', '收起导航栏');
  await toggle.click();
  await expect(page.locator('.sidebar')).toHaveClass(/collapsed/);
  await expect(page.locator('.menu-label')).toHaveCount(5);
  for (const label of await page.locator('.menu-label').all()) await expect(label).toBeHidden();
  for (const icon of await page.locator('.menu-icon').all()) await expect(icon).toBeVisible();
  await expect(page.locator('.sidebar-heading')).toBeHidden();
  await expect(page.locator('.user-card-slot')).toBeHidden();
  await expect(toggle).toBeVisible();
  await expect(toggle).toHaveAttribute('aria-label', '展开导航栏');
  await expect.poll(async () => (await page.locator('.sidebar').boundingBox())?.width).toBe(60);
  await toggle.click();
  await expect.poll(async () => (await page.locator('.sidebar').boundingBox())?.width).toBe(200);
  await expect(page.locator('.menu-label').first()).toBeVisible();
});

test('a 401 from the service ends the session and shows the login route', async ({ browser }) => {
  const session = await signInThroughService();
  const context = await contextWithSession(browser, session);
  const page = await context.newPage();
  await page.clock.install();
  await page.goto('/');
  await expect(page).toHaveURL(/\/exam$/);
  // The real session works: the sidebar card has its membership from the service.
  await expect(page.locator('.user-card-slot')).toContainText('普通会员');

  // A token the service did not sign still looks valid to the client, so the next status
  // request of the card's periodic refresh is what meets the 401 and signs the user out.
  const refused = page.waitForResponse(
    (r) => r.url().includes('/vip/status') && r.status() === 401,
  );
  await page.evaluate(
    (token) => localStorage.setItem('auth_token', token),
    tokenWithExp(4102444800),
  );
  await page.clock.runFor(5_000);
  await refused;
  await expect(page).toHaveURL(/\/login$/);
  await expect(page.locator('[data-view="WechatLogin"]')).toBeVisible();
  expect(await storedSession(page)).toEqual({ auth_token: null, user_id: null, user_info: null });
  await context.close();
});

test('a view whose stylesheet cannot load fails the navigation and is retried later', async ({
  browser,
}) => {
  const context = await contextWithSession(browser, await signInThroughService());
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  await page.goto('/');
  await expect(page.locator('[data-view="ExamManagement"]')).toBeVisible();

  await page.route(/\/assets\/Dashboard-[^/]+\.css$/, (route) => route.abort());
  await page.locator('[data-menu="dashboard"]').click();
  await expect
    .poll(() => errors.join('\n'))
    .toMatch(/Unable to preload CSS for \/assets\/Dashboard-/);
  await expect(page).toHaveURL(/\/exam$/);
  await expect(page.locator('[data-view="ExamManagement"]')).toBeVisible();

  await page.unroute(/\/assets\/Dashboard-[^/]+\.css$/);
  await page.locator('[data-menu="dashboard"]').click();
  await expect(page).toHaveURL(/\/dashboard$/);
  await expect(page.locator('[data-view="Dashboard"]')).toBeVisible();
  await context.close();
});
