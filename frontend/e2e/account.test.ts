import { randomUUID } from 'node:crypto';
import { expect, test, type BrowserContext, type Page } from '@playwright/test';
import { SERVE_ORIGIN, SERVICE_ORIGIN } from './env';
import {
  contextWithSession,
  openSignIn,
  signInBySms,
  signInThroughService,
  storedSession,
} from './helpers';
import { buyPackage, earnBrowsePoint, pointsOf } from './accountService';

// One tick of the user card's refresh, run on the page's clock.
const CARD_TICK_MS = 5_000;

function toast(page: Page, text: string) {
  return page.locator('.el-message', { hasText: text });
}

/** Presses "微信登录" and returns the simulated WeChat page that opens in the popup. */
async function openWechatPopup(page: Page): Promise<Page> {
  await openSignIn(page);
  const popupOpened = page.context().waitForEvent('page');
  await page.getByRole('button', { name: '微信登录' }).click();
  const popup = await popupOpened;
  await popup.waitForLoadState();
  expect(popup.url()).toMatch(new RegExp(`^${SERVICE_ORIGIN}/wechat/connect\\?state=`));
  return popup;
}

test('a new user signs in through the popup and binds a friend’s code', async ({ page }) => {
  const inviter = await signInThroughService();
  const inviterBefore = await pointsOf(inviter.token);
  const friendCode = String(inviter.user.invite_code);

  const popup = await openWechatPopup(page);
  await popup.getByRole('button', { name: '模拟扫码' }).click();
  await expect(page.getByText('扫描成功，请在手机上确认登录')).toBeVisible();
  await popup.locator('#nickname').fill('新同学');
  await popup.getByRole('button', { name: '确认登录' }).click();
  await expect(popup.getByText('登录成功，可以关闭此窗口')).toBeVisible();

  const box = page.locator('.el-message-box');
  await expect(box.locator('.el-message-box__title')).toHaveText('欢迎新用户');
  const input = box.locator('.el-message-box__input input');
  await expect(input).toHaveAttribute('placeholder', '请输入6位好友邀请码');
  // Five digits are refused inside the box, which stays open.
  await input.fill(friendCode.slice(0, 5));
  await box.getByRole('button', { name: '提交' }).click();
  await expect(box.locator('.el-message-box__errormsg')).toHaveText('请填写6位数字邀请码');
  await expect(box).toBeVisible();
  await expect(page).toHaveURL(/\/login$/);

  await input.fill(friendCode);
  await box.getByRole('button', { name: '提交' }).click();
  await expect(toast(page, '邀请奖励已领取')).toBeVisible();
  await expect(toast(page, '登录成功')).toBeVisible();
  await expect(page).toHaveURL(/\/dashboard$/);

  const session = await storedSession(page);
  expect(JSON.parse(session.user_info!)).toMatchObject({
    nickname: '新同学',
    friend_invite_id: friendCode,
  });
  await expect(page.getByTestId('user-nickname')).toHaveText('新同学');
  const inviterAfter = await pointsOf(inviter.token);
  expect(inviterAfter.browse_points).toBe(inviterBefore.browse_points + 2);
  expect(inviterAfter.download_points).toBe(inviterBefore.download_points + 1);
});

test('a returning user is not asked for a code', async ({ page }) => {
  const openid = `e2e-${randomUUID()}`;
  await signInThroughService(openid, '老同学');
  const popup = await openWechatPopup(page);
  await popup.locator('#openid').fill(openid);
  await popup.getByRole('button', { name: '确认登录' }).click();
  await expect(toast(page, '登录成功')).toBeVisible();
  await expect(page).toHaveURL(/\/dashboard$/);
  await expect(page.locator('.el-message-box')).toHaveCount(0);
  await expect(page.getByTestId('user-nickname')).toHaveText('老同学');
});

async function signedInPage(context: BrowserContext, path = '/'): Promise<Page> {
  const page = await context.newPage();
  // The page's timers run on a clock the test can move; time also flows as usual.
  await page.clock.install();
  await page.goto('/');
  await expect(page).toHaveURL(/\/exam$/);
  if (path !== '/') {
    await page.locator(`[data-menu="${path.slice(1)}"]`).click();
    await expect(page).toHaveURL(new RegExp(`${path}$`));
  }
  return page;
}

test('the card follows the balance and the membership on the service', async ({ browser }) => {
  const session = await signInThroughService(undefined, '卡片同学');
  const context = await contextWithSession(browser, session);
  const page = await signedInPage(context);
  const card = page.getByTestId('user-info-card');
  await expect(page.getByTestId('user-nickname')).toHaveText('卡片同学');
  await expect(page.getByTestId('user-vip-row')).toHaveText('普通会员');
  // An ordinary member's first day: 5 previews and 1 download, against 30 days of each.
  await expect(page.getByTestId('user-browse-points')).toHaveText('5/150');
  await expect(page.getByTestId('user-download-points')).toHaveText('1/30');
  // The figures say what they count when the pointer rests on them.
  for (const [figure, tip] of [
    ['user-browse-points', '浏览点'],
    ['user-download-points', '下载点'],
  ]) {
    await page.getByTestId(figure).hover();
    await expect(page.locator('.el-popper[role="tooltip"]:visible')).toHaveText(tip);
  }
  await expect(card).not.toHaveClass(/vip-user/);

  await earnBrowsePoint(session.token);
  await page.clock.runFor(CARD_TICK_MS);
  await expect(page.getByTestId('user-browse-points')).toHaveText('6/150');

  await buyPackage(session.token);
  await page.clock.runFor(CARD_TICK_MS);
  await expect(card).toHaveClass(/vip-user/);
  await expect(page.getByTestId('user-vip-row')).toHaveText(/^VIP剩余\d+天$/);
  const points = await pointsOf(session.token);
  await expect(page.getByTestId('user-browse-points')).toHaveText(`${points.browse_points}/6000`);
  await expect(page.getByTestId('user-download-points')).toHaveText(
    `${points.download_points}/1500`,
  );
  await context.close();
});

test('collapsing the sidebar stops the status requests', async ({ browser }) => {
  const context = await contextWithSession(browser, await signInThroughService());
  const page = await context.newPage();
  await page.clock.install();
  let statusRequests = 0;
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/vip/status') statusRequests += 1;
  });
  await page.goto('/');
  await expect(page).toHaveURL(/\/exam$/);
  await expect.poll(() => statusRequests).toBeGreaterThanOrEqual(1);

  const toggle = page.locator('.sidebar-toggle');
  await toggle.click();
  await expect(page.getByTestId('user-info-card')).toHaveCount(0);
  const whileCollapsed = statusRequests;
  await page.clock.runFor(CARD_TICK_MS + 1_000);

  // Expanding mounts a fresh card: one request at once, the next a tick after its reply.
  // Requests are reported in order, so one sent while collapsed would be counted by the time
  // the fresh card's reply arrives.
  const immediate = page.waitForResponse(
    (response) => new URL(response.url()).pathname === '/api/vip/status',
    { timeout: 2_000 },
  );
  await toggle.click();
  await immediate;
  expect(statusRequests).toBe(whileCollapsed + 1);
  await page.clock.runFor(CARD_TICK_MS);
  await expect.poll(() => statusRequests).toBe(whileCollapsed + 2);
  await context.close();
});

test('the profile masks the phone, binds a code once and signs out', async ({ browser }) => {
  const inviter = await signInThroughService();
  // A user who signed in by text message has a phone number on the service.
  const phone = '138' + String(Math.floor(Math.random() * 1e8)).padStart(8, '0');
  const session = await signInBySms(phone);
  const context = await contextWithSession(browser, session);
  const page = await signedInPage(context, '/profile');
  await expect(page.getByTestId('profile-nickname')).toHaveText(`用户${phone.slice(-4)}`);
  await expect(page.getByTestId('profile-phone')).toHaveText(`138****${phone.slice(-4)}`);
  await expect(page.getByTestId('profile-created')).toHaveText(/^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}$/);
  await expect(page.getByTestId('own-invite-code')).toHaveText(
    `邀请码：${String(session.user.invite_code)}`,
  );
  await expect(page.getByTestId('usage-view').locator('.usage-text')).toHaveText('5/150');
  await expect(page.getByTestId('usage-download').locator('.usage-text')).toHaveText('1/30');
  const viewBar = page.getByTestId('usage-view').locator('.el-progress-bar__inner');
  await expect(viewBar).toHaveCSS('background-color', 'rgb(245, 108, 108)');
  expect(await viewBar.evaluate((el) => (el as HTMLElement).style.width)).toMatch(/^3\.33/);
  await expect(page.getByRole('button', { name: '升级VIP' })).toBeVisible();
  // Each of these labels keeps a space between its icon and its text.
  for (const name of ['退出登录', '刷新', '升级VIP']) {
    const gap = await page.getByRole('button', { name, exact: true }).evaluate((button, text) => {
      const icon = button.querySelector('.el-icon')!.getBoundingClientRect();
      const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) {
        const node = walker.currentNode as Text;
        const at = node.data.indexOf(text);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        return range.getBoundingClientRect().left - icon.right;
      }
      return null;
    }, name);
    expect(gap, name).toBeGreaterThanOrEqual(2);
    expect(gap, name).toBeLessThan(8);
  }

  const box = page.locator('.el-message-box');
  await page.getByRole('button', { name: '填写被邀请码' }).click();
  await expect(box.locator('.el-message-box__title')).toHaveText('填写被邀请码');
  const input = box.locator('.el-message-box__input input');
  await input.fill(` ${String(inviter.user.invite_code)} `);
  await box.getByRole('button', { name: '提交' }).click();
  await expect(box.locator('.el-message-box__errormsg')).toHaveText('请填写6位数字邀请码');
  await input.fill(String(inviter.user.invite_code));
  await box.getByRole('button', { name: '提交' }).click();
  await expect(toast(page, '邀请奖励已领取')).toBeVisible();
  await expect(box).toHaveCount(0);

  // Once bound, the button only shows the code.
  await page.getByRole('button', { name: '查看被邀请码' }).click();
  await expect(box.locator('.el-message-box__title')).toHaveText('好友邀请码');
  await expect(box).toContainText(`已绑定好友邀请码：${String(inviter.user.invite_code)}`);
  await box
    .getByRole('button', { name: 'OK' })
    .or(box.getByRole('button', { name: '确定' }))
    .click();
  await expect(box).toHaveCount(0);

  await page.getByRole('button', { name: '退出登录' }).click();
  await expect(box.locator('.el-message-box__title')).toHaveText('退出确认');
  await box.getByRole('button', { name: '取消' }).click();
  expect((await storedSession(page)).auth_token).toBe(session.token);
  await page.getByRole('button', { name: '退出登录' }).click();
  await box.getByRole('button', { name: '确定' }).click();
  await expect(toast(page, '已退出登录')).toBeVisible();
  await expect(page).toHaveURL(/\/login$/);
  expect((await storedSession(page)).auth_token).toBeNull();
  await context.close();
});

test('the share page copies the code and the text', async ({ browser }) => {
  const session = await signInThroughService();
  const context = await contextWithSession(browser, session);
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: SERVE_ORIGIN });
  const page = await signedInPage(context, '/share');
  const code = String(session.user.invite_code);
  await expect(page.getByTestId('share-invite-code')).toHaveText(code);
  await expect(page.getByTestId('share-reward-hint')).toHaveText(
    '请把这段文案通过微信发送给你的朋友，让你的朋友注册的时候填写您的邀请码，您可以获得下载卷1和浏览卷2',
  );
  const readClipboard = () => page.evaluate(() => navigator.clipboard.readText());

  await page.getByRole('button', { name: '复制邀请码' }).click();
  await expect(toast(page, '邀请码已复制到剪贴板')).toBeVisible();
  expect(await readClipboard()).toBe(code);

  const text =
    '给你推荐个教辅软件，初中全科同步练习，名校试卷都可以免费下载。用电脑打开这个网站' +
    `${SERVICE_ORIGIN}/` +
    `，下载客户端安装就可以了。注册的时候填写邀请码${code}，有赠送下载劵。`;
  await expect(page.getByTestId('share-text')).toHaveValue(text);
  await page.getByRole('button', { name: '复制分享文案' }).click();
  await expect(toast(page, '分享文案已复制到剪贴板')).toBeVisible();
  expect(await readClipboard()).toBe(text);
  await context.close();
});
