// Every page and dialog under axe-core, in both looks: the default one and the
// high-contrast one the system's preference selects.
import { expect, test, type Page } from '@playwright/test';
import { expectAccessible, useLook, type Look } from './axe';
import { contextWithSession, openSignIn, signInThroughService, type Session } from './helpers';
import { pointsOf, serviceApi } from './accountService';
import { navigate, openSignedIn, spendBrowsePoints } from './papers';

const rows = (page: Page) => page.locator('.paper-row:not(.header)');

async function spendDownloadPoints(session: Session): Promise<void> {
  const { download_points: held } = await pointsOf(session.token);
  if (held > 0) {
    await serviceApi(session.token, 'POST', '/point/consume', {
      point_type: 'download',
      points: held,
      description: 'e2e',
      related_id: '',
    });
  }
}

function pdfRow(page: Page) {
  return rows(page)
    .filter({ has: page.locator('.c-style', { hasText: /^PDF$/ }) })
    .first();
}

for (const look of ['default', 'high-contrast'] as Look[]) {
  test.describe(`${look} look`, () => {
    test('the sign-in page', async ({ page }) => {
      await useLook(page, look);
      await openSignIn(page);
      await expect(page.getByRole('button', { name: '微信登录' })).toBeVisible();
      await expectAccessible(page, 'sign-in', look);
    });

    test('the first screen, drawn before any script of the app runs', async ({ page }) => {
      await useLook(page, look);
      // The page alone: the entry script and its chunks never arrive.
      await page.route(/\.js(\?.*)?$/, (route) => route.abort());
      await page.goto('/');
      const picture = page.locator('#app[data-first-screen]');
      await expect(picture.locator('.app-container')).toBeVisible();
      // Drawn in the look the app will show, from the first paint.
      await expect(page.locator('html')).toHaveAttribute('data-look', look);
      // The picture is inert until the app replaces it; its markup is checked as the app
      // will draw it.
      await picture.evaluate((app) => app.removeAttribute('inert'));
      await expectAccessible(page, 'first screen', look);
    });

    test('the catalogue, the viewer and the download-QR dialog', async ({ browser }) => {
      // axe reads the whole page several times over; each pass takes seconds.
      test.setTimeout(180_000);
      const session = await signInThroughService();
      const page = await openSignedIn(browser, session);
      await useLook(page, look);
      await expect(rows(page)).toHaveCount(100);
      await expectAccessible(page, 'catalogue', look);

      // The viewer with a PDF drawn.
      await pdfRow(page).dblclick();
      const viewer = page.locator('.viewer-dialog');
      await expect(viewer.locator('.pdf-column canvas').first()).toBeVisible();
      await expectAccessible(page, 'viewer (PDF)', look);
      await page.getByTestId('viewer-back').click();
      await expect(viewer).toBeHidden();

      // The viewer with the points overlay.
      await spendBrowsePoints(session.token);
      await pdfRow(page).dblclick();
      await expect(page.locator('.qr-overlay')).toBeVisible();
      await expectAccessible(page, 'viewer (points overlay)', look);
      // Closing the offer closes the viewer with it.
      await page.locator('.qr-overlay .qr-close').click();
      await expect(viewer).toBeHidden();

      // The downloads panel with a finished download in it.
      await pdfRow(page).locator('.action.download').click();
      await page.getByRole('button', { name: /^下载列表/ }).click();
      const panel = page.getByRole('dialog', { name: '下载列表' });
      await expect(panel.locator('.download-item .download-state')).toHaveText('已完成');
      await expectAccessible(page, 'downloads panel', look);
      await panel.getByRole('button', { name: '关闭下载列表' }).click();
      await expect(panel).toBeHidden();

      // The download-QR dialog.
      await spendDownloadPoints(session);
      await rows(page).first().locator('.action.download').click();
      const dialog = page.locator('.download-qr-dialog');
      await expect(dialog.locator('.qr-image')).toBeVisible();
      await expectAccessible(page, 'download-QR dialog', look);
      await page.context().close();
    });

    test('dashboard, packages and payment, share, profile and sign-out', async ({ browser }) => {
      // axe reads the whole page several times over; each pass takes seconds.
      test.setTimeout(180_000);
      const session = await signInThroughService();
      const context = await contextWithSession(browser, session);
      const page = await context.newPage();
      await useLook(page, look);
      await page.goto('/');
      await expect(page).toHaveURL(/\/exam$/);

      await navigate(page, '/dashboard');
      await expect(page.locator('.stat-card').first()).toBeVisible();
      await expect(page.locator('.el-skeleton')).toHaveCount(0);
      await expectAccessible(page, 'dashboard', look);

      await navigate(page, '/package');
      await expect(page.getByTestId('package-card')).toHaveCount(4);
      await expectAccessible(page, 'packages', look);
      await page.getByRole('button', { name: '立即订阅' }).click();
      const payment = page.locator('.payment-dialog');
      await expect(payment.getByTestId('payment-qr')).toBeVisible();
      await expectAccessible(page, 'payment dialog', look);
      await payment.locator('.el-dialog__headerbtn').click();
      await expect(payment).toBeHidden();

      await navigate(page, '/share');
      await expect(page.locator('textarea')).not.toHaveValue('');
      await expectAccessible(page, 'share', look);

      await navigate(page, '/profile');
      await expect(page.locator('.vip-tag')).toBeVisible();
      await expectAccessible(page, 'profile', look);
      await page.getByRole('button', { name: '退出登录' }).click();
      await expect(page.locator('.el-message-box')).toBeVisible();
      await expectAccessible(page, 'sign-out confirmation', look);
      await context.close();
    });
  });
}
