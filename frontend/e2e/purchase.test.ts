import { expect, test, type BrowserContext, type Locator, type Page } from '@playwright/test';
import jsQR from 'jsqr';
import { SERVICE_ORIGIN } from './env';
import { contextWithSession, signInThroughService, type Session } from './helpers';
import { serviceApi } from './accountService';

// The dialog's order-status poll and the user card's refresh, run on the page's clock.
const POLL_MS = 5_000;
const CARD_TICK_MS = 5_000;

interface Order {
  order_no: string;
  status: number;
  total_amount: number;
}

function toast(page: Page, text: string): Locator {
  return page.locator('.el-message', { hasText: text });
}

async function packagePage(context: BrowserContext): Promise<Page> {
  const page = await context.newPage();
  // The page's timers run on a clock the test can move; time also flows as usual.
  await page.clock.install();
  await page.goto('/');
  await expect(page).toHaveURL(/\/exam$/);
  await page.locator('[data-menu="package"]').click();
  await expect(page).toHaveURL(/\/package$/);
  await expect(page.getByTestId('package-card')).toHaveCount(4);
  return page;
}

/** Reads the QR code off the drawn image, as a phone camera would. */
async function decodeQr(image: Locator): Promise<string> {
  await expect(image).toBeVisible();
  const pixels = await image.evaluate((element: HTMLImageElement) => {
    const canvas = document.createElement('canvas');
    canvas.width = element.naturalWidth;
    canvas.height = element.naturalHeight;
    const context = canvas.getContext('2d')!;
    context.drawImage(element, 0, 0);
    const data = context.getImageData(0, 0, canvas.width, canvas.height);
    return { width: data.width, height: data.height, data: Array.from(data.data) };
  });
  const code = jsQR(Uint8ClampedArray.from(pixels.data), pixels.width, pixels.height);
  if (!code) throw new Error('no QR code in the payment image');
  return code.data;
}

/** Subscribes with the method and returns the dialog and the new order's number. */
async function subscribe(page: Page, method: '支付宝' | '微信支付') {
  await page.locator('.method-option', { hasText: method }).click();
  await page.getByRole('button', { name: '立即订阅' }).click();
  const dialog = page.locator('.payment-dialog');
  await expect(dialog.locator('.el-dialog__title')).toHaveText('支付订单');
  await expect(toast(page, '订单创建成功').last()).toBeVisible();
  const orderNo = (await dialog.getByTestId('order-no').textContent())!.trim();
  expect(orderNo).toMatch(/^LM\d{20}$/);
  return { dialog, orderNo };
}

/** Opens the scanned address in a second page and pays there. */
async function payOnPhone(context: BrowserContext, address: string, amount: string) {
  const phone = await context.newPage();
  await phone.goto(address);
  await expect(phone.locator('.amount')).toHaveText(`¥${amount}`);
  await phone.getByRole('button', { name: '确认支付' }).click();
  await expect(phone.locator('h1')).toHaveText('支付成功');
  await phone.close();
}

async function orderOf(session: Session, orderNo: string): Promise<Order> {
  return serviceApi<Order>(session.token, 'GET', `/orders/${orderNo}`);
}

test('a package paid with WeChat Pay makes the user a member', async ({ browser }) => {
  const session = await signInThroughService(undefined, '订阅同学');
  const context = await contextWithSession(browser, session);
  const page = await packagePage(context);
  const card = page.getByTestId('user-info-card');
  await expect(card).not.toHaveClass(/vip-user/);

  // The recommended package is the one chosen at first, and the button names its price.
  const selected = page.locator('.package-card.selected');
  await expect(selected).toHaveCount(1);
  await expect(selected.locator('.recommend-badge')).toHaveText('推荐');
  await expect(selected.locator('.package-name')).toHaveText('年度会员');
  await expect(page.getByTestId('selection-line')).toContainText('¥168/1年');

  const monthly = page.locator('.package-card', { hasText: '月度会员' });
  await expect(monthly.getByTestId('package-price')).toHaveText('19.9');
  await expect(monthly.getByTestId('original-price')).toHaveText('原价：¥29.9');
  await expect(
    page.locator('.package-card', { hasText: '永久会员' }).getByTestId('original-price'),
  ).toHaveCount(0);
  await monthly.click();
  await expect(page.getByTestId('selection-line')).toContainText('¥19.9/1个月');

  const { dialog, orderNo } = await subscribe(page, '微信支付');
  await expect(dialog.getByTestId('order-amount')).toHaveText('¥19.90');
  await expect(dialog.getByTestId('order-status')).toHaveText('待支付');
  await expect(dialog).toContainText('请使用微信扫描二维码完成支付，系统将自动检测状态');
  const content = await decodeQr(dialog.getByTestId('payment-qr'));
  expect(content).toBe(`${SERVICE_ORIGIN}/pay/wechat/${orderNo}`);

  await payOnPhone(context, content, '19.90');
  await page.clock.runFor(POLL_MS);
  await expect(toast(page, '支付成功！')).toHaveCount(2);
  await expect(dialog).toBeHidden();
  expect((await orderOf(session, orderNo)).status).toBe(2);
  await page.clock.runFor(CARD_TICK_MS);
  await expect(card).toHaveClass(/vip-user/);

  // The profile shows the membership's new end, a month from today.
  const vip = await serviceApi<{ vip_expire_time: string }>(session.token, 'GET', '/vip/status');
  const day = await page.evaluate((time) => {
    const at = new Date(time);
    const two = (n: number) => String(n).padStart(2, '0');
    return `${at.getFullYear()}/${two(at.getMonth() + 1)}/${two(at.getDate())}`;
  }, vip.vip_expire_time);
  await page.locator('[data-menu="profile"]').click();
  await expect(page.getByTestId('vip-expire')).toContainText(`到期时间：${day}`);
  await context.close();
});

test('Alipay is paid through the service’s redirect page', async ({ browser }) => {
  const session = await signInThroughService();
  const context = await contextWithSession(browser, session);
  const page = await packagePage(context);
  const { dialog, orderNo } = await subscribe(page, '支付宝');
  await expect(dialog).toContainText('请使用支付宝扫描二维码完成支付');
  const content = await decodeQr(dialog.getByTestId('payment-qr'));
  expect(content).toBe(`${SERVICE_ORIGIN}/api/pay/redirect/${orderNo}`);

  await payOnPhone(context, content, '168.00');
  await page.clock.runFor(POLL_MS);
  await expect(toast(page, '支付成功！')).toHaveCount(2);
  await expect(dialog).toBeHidden();
  expect((await orderOf(session, orderNo)).status).toBe(2);
  await context.close();
});

test('closing the dialog cancels the unpaid order', async ({ browser }) => {
  const session = await signInThroughService();
  const context = await contextWithSession(browser, session);
  const page = await packagePage(context);
  const { dialog, orderNo } = await subscribe(page, '微信支付');
  await expect(dialog.getByTestId('payment-qr')).toBeVisible();
  await dialog.locator('.el-dialog__headerbtn').click();
  await expect(dialog).toBeHidden();
  await expect.poll(async () => (await orderOf(session, orderNo)).status).toBe(5);

  // The next subscription is a new order.
  const again = await subscribe(page, '微信支付');
  expect(again.orderNo).not.toBe(orderNo);
  await context.close();
});

test('an order cancelled on the service closes the dialog', async ({ browser }) => {
  const session = await signInThroughService();
  const context = await contextWithSession(browser, session);
  const page = await packagePage(context);
  const { dialog, orderNo } = await subscribe(page, '支付宝');
  await serviceApi(session.token, 'POST', `/orders/${orderNo}/cancel`, { reason: '其他设备取消' });
  await page.clock.runFor(POLL_MS);
  await expect(toast(page, '订单已取消')).toBeVisible();
  await expect(dialog).toBeHidden();

  // A cancelled order can no longer be paid on the phone.
  const phone = await context.newPage();
  await phone.goto(`${SERVICE_ORIGIN}/api/pay/redirect/${orderNo}`);
  await expect(phone.getByRole('button', { name: '确认支付' })).toHaveCount(0);
  await context.close();
});
