// The whole client from the keyboard alone: no pointer event reaches the page. The simulated
// phone (WeChat sign-in, payment) is the other side and is driven as before.
import { randomUUID } from 'node:crypto';
import { expect, test, type Page } from '@playwright/test';
import { SERVICE_ORIGIN } from './env';
import { openSignIn, signInThroughService } from './helpers';
import { submitForm } from './accountService';

const LIST_URL = `${SERVICE_ORIGIN}/api/paper/list`;

/** Presses Tab (or Shift+Tab) until the focused element matches the selector. */
async function tabTo(page: Page, selector: string, back = false): Promise<void> {
  for (let i = 0; i < 80; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
  }
  throw new Error(`Tab never reached ${selector}`);
}

function focused(page: Page) {
  return page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    return {
      role: element?.getAttribute('role') ?? '',
      index: element?.dataset.index ?? '',
      text: element?.textContent?.trim() ?? '',
      inViewer: Boolean(element?.closest('.viewer-dialog')),
      inPayment: Boolean(element?.closest('.payment-dialog')),
    };
  });
}

const status = (page: Page) => page.getByTestId('status-count');

test('sign in, browse, search, page, preview, download and pay without a pointer', async ({
  page,
}) => {
  test.setTimeout(120_000);
  // A returning user, so no invitation prompt comes up.
  const openid = `e2e-${randomUUID()}`;
  await signInThroughService(openid, '键盘同学');
  await page.addInitScript(() => {
    const seen: string[] = [];
    (window as unknown as { __pointer: string[] }).__pointer = seen;
    for (const type of ['pointerdown', 'mousedown', 'mousemove', 'wheel']) {
      window.addEventListener(type, (event) => event.isTrusted && seen.push(type), true);
    }
  });
  const lists: Record<string, string>[] = [];
  page.on('request', (request) => {
    if (request.url().startsWith(LIST_URL))
      lists.push(Object.fromEntries(new URL(request.url()).searchParams));
  });

  // Sign-in: the button opens the simulated WeChat page, where the phone confirms.
  await openSignIn(page);
  const popupOpened = page.context().waitForEvent('page');
  await tabTo(page, 'button.login-button');
  await page.keyboard.press('Enter');
  const popup = await popupOpened;
  await popup.locator('#openid').fill(openid);
  await popup.getByRole('button', { name: '确认登录' }).press('Enter');
  await expect(page).toHaveURL(/\/dashboard$/);

  // The catalogue, from the menu.
  await tabTo(page, '.menu-item[data-menu="exam"]');
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(/\/exam$/);
  await expect(status(page)).toHaveText(/^显示 100 \/ \d+ 个试卷$/);

  // The tree: arrows move, Left and Right close and open, Enter lists the folder.
  await tabTo(page, '.folder-tree [role="treeitem"]');
  expect((await focused(page)).text).toContain('初中全科');
  await page.keyboard.press('ArrowDown');
  expect((await focused(page)).text).toMatch(/^语文|^数学|^英语|^物理|^化学/);
  await page.keyboard.press('ArrowLeft'); // an open subject closes
  await page.keyboard.press('ArrowLeft'); // then focus steps out to its parent
  expect((await focused(page)).text).toContain('初中全科');
  await page.keyboard.press('ArrowLeft');
  await expect(page.locator('.folder-tree [data-folder="数学"]')).toBeHidden();
  await page.keyboard.press('ArrowRight');
  await expect(page.locator('.folder-tree [data-folder="数学"]')).toBeVisible();
  lists.length = 0;
  await page.keyboard.press('Enter');
  await expect.poll(() => lists.at(-1)?.file_path).toBe('初中全科');
  await expect(status(page)).toHaveText(/^显示 100 \/ \d+ 个试卷$/);

  // Search: Ctrl+F reaches the box, Escape clears it.
  await page.keyboard.press('Control+f');
  await page.keyboard.type('期中');
  await expect.poll(() => lists.at(-1)?.keyword).toBe('期中');
  await expect(page.locator('.paper-row:not(.header)').first()).toContainText('期中');
  await page.keyboard.press('Escape');
  await expect(page.getByPlaceholder('搜索文件...')).toHaveValue('');
  await expect(status(page)).toHaveText(/^显示 100 \/ \d+ 个试卷$/);

  // The list: one Tab stop; End reaches row 100 and brings page 2, then on past it.
  await tabTo(page, '.paper-table [role="row"][tabindex="0"]');
  expect(await focused(page)).toMatchObject({ role: 'row', index: '0' });
  await page.keyboard.press('End');
  await expect(status(page)).toHaveText(/^显示 200 \/ \d+ 个试卷$/);
  await page.keyboard.press('ArrowDown');
  expect((await focused(page)).index).toBe('100');
  await expect(page.locator('.paper-row[data-index="100"]')).toBeInViewport();

  // A PDF opens with Enter; Escape closes the viewer and focus returns to its row.
  const pdfIndex = await page.evaluate(() => {
    const rows = Array.from(document.querySelectorAll<HTMLElement>('.paper-row[data-index]'));
    const row = rows.find((r) => r.querySelector('.c-style')?.textContent?.trim() === 'PDF');
    return Number(row?.dataset.index);
  });
  await page.keyboard.press('Home');
  for (let i = 0; i < pdfIndex; i++) await page.keyboard.press('ArrowDown');
  expect((await focused(page)).index).toBe(String(pdfIndex));
  const pdfName = (await page
    .locator(`.paper-row[data-index="${pdfIndex}"] .paper-name`)
    .textContent())!.trim();
  await page.keyboard.press('Enter');
  const viewer = page.locator('.viewer-dialog');
  // The first opening also loads the viewer's code (pdf.js included).
  await expect(viewer.getByTestId('viewer-file-name')).toHaveText(pdfName, { timeout: 20_000 });
  // The dialog is named after the paper.
  await expect(page.locator('[role="dialog"]', { has: viewer })).toHaveAttribute(
    'aria-label',
    pdfName,
  );
  expect((await focused(page)).inViewer).toBe(true);
  await page.keyboard.press('Escape');
  await expect(viewer).toBeHidden();
  expect(await focused(page)).toMatchObject({ role: 'row', index: String(pdfIndex) });

  // Ctrl+Enter downloads the current row.
  const downloading = page.waitForEvent('download');
  await page.keyboard.press('Control+Enter');
  expect((await downloading).suggestedFilename()).toBe(pdfName);

  // Packages: back to the menu, choose a package and a method, subscribe and pay.
  await tabTo(page, '.menu-item[data-menu="package"]', true);
  await page.keyboard.press('Enter');
  await expect(page).toHaveURL(/\/package$/);
  await expect(page.getByTestId('package-card')).toHaveCount(4);
  await tabTo(page, '.package-card[role="radio"]');
  const chosen = page.locator('.package-card[aria-checked="true"]');
  const before = await chosen.getAttribute('data-package-id');
  await page.keyboard.press('ArrowRight');
  await expect(chosen).not.toHaveAttribute('data-package-id', before!);
  await tabTo(page, '.method-option input[type="radio"]');
  await page.keyboard.press('ArrowDown');
  await expect(page.locator('.method-option.is-checked')).toHaveAttribute('data-method', 'wechat');
  await tabTo(page, 'button.subscribe-button');
  await page.keyboard.press('Enter');
  const payment = page.locator('.payment-dialog');
  await expect(payment.getByTestId('payment-qr')).toBeVisible();
  expect((await focused(page)).inPayment).toBe(true);
  const orderNo = (await payment.getByTestId('order-no').textContent())!.trim();
  await submitForm('/pay/confirm', { order_no: orderNo });
  await expect(page.locator('.el-message', { hasText: '支付成功！' }).first()).toBeVisible({
    timeout: 9_000,
  });

  expect(
    await page.evaluate(() => (window as unknown as { __pointer: string[] }).__pointer),
  ).toEqual([]);
});
