import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeService, fail, ok } from '@/tests/account/fakeService';
import {
  PackagePurchaseController,
  formatDuration,
  priceText,
  showsOriginalPrice,
} from '@/views/PackagePurchase/packagePurchase';
import { amountText } from '@/views/PaymentDialog/paymentDialog';
import PackageService, { type PackageInfo } from '@/services/package';

function pkg(id: number, extra: Partial<PackageInfo> = {}): PackageInfo {
  return {
    id,
    name: `套餐${id}`,
    description: '',
    price: 9.9,
    duration: 30,
    is_recommended: false,
    ...extra,
  };
}

function recorder() {
  return { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() };
}

describe('card texts', () => {
  it.each([
    [99999, '永久'],
    [100000, '永久'],
    [730, '2年'],
    [400, '1年'],
    [365, '1年'],
    [364, '12个月'],
    [59, '1个月'],
    [30, '1个月'],
    [29, '29天'],
    [7, '7天'],
  ])('%i days are %s', (days, text) => {
    expect(formatDuration(days)).toBe(text);
  });

  it('shows a price as delivered and an amount with two decimals', () => {
    expect(priceText(19.9)).toBe('19.9');
    expect(priceText(199)).toBe('199');
    expect(amountText(19.9)).toBe('19.90');
    expect(amountText(0.1 + 0.2)).toBe('0.30');
  });

  it.each([
    [{ price: 19.9, original_price: 29.9 }, true],
    [{ price: 19.9, original_price: 19.9 }, false],
    [{ price: 19.9, original_price: 9.9 }, false],
    [{ price: 19.9 }, false],
    [{ price: 19.9, original_price: null }, false],
  ])('list price of %j shown: %s', (prices, shown) => {
    expect(showsOriginalPrice(prices)).toBe(shown);
  });
});

describe('PackagePurchaseController', () => {
  let service: FakeService;
  let toasts: ReturnType<typeof recorder>;
  let page: PackagePurchaseController;

  beforeEach(() => {
    localStorage.clear();
    service = new FakeService();
    toasts = recorder();
    page = new PackagePurchaseController(toasts);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  it.each([
    ['the recommended one', [pkg(1), pkg(2, { is_recommended: true }), pkg(3)], 2],
    ['the first without a recommendation', [pkg(1), pkg(2)], 1],
    ['nothing for an empty list', [], null],
  ])('selects %s', async (_name, list, selected) => {
    service.on('GET /packages', () => ok({ list }));
    await page.fetchPackages();
    expect(page.packageList.value).toEqual(list);
    expect(page.selectedPackage.value?.id ?? null).toBe(selected);
    expect(page.loading.value).toBe(false);
    expect(service.callsTo('GET /packages')[0].query.toString()).toBe('');
  });

  it.each([
    ['with the service’s message', () => fail(500, '套餐服务维护中'), '套餐服务维护中'],
    ['without a list', () => ok({}), '操作成功'],
    ['with no message', () => ({ body: { code: 3, data: null } }), '操作失败'],
  ])('an unsuccessful list empties the page, %s', async (_name, reply, message) => {
    service.on('GET /packages', () => ok({ list: [pkg(1)] }));
    await page.fetchPackages();
    service.on('GET /packages', reply);
    await page.fetchPackages();
    expect(toasts.error).toHaveBeenCalledWith(message);
    expect(page.packageList.value).toEqual([]);
    expect(page.selectedPackage.value).toBeNull();
  });

  it('a list request that throws is a network error', async () => {
    vi.spyOn(PackageService, 'getPackageList').mockRejectedValue(new Error('boom'));
    await page.fetchPackages();
    expect(toasts.error).toHaveBeenCalledWith('网络错误，请稍后重试');
    expect(console.error).toHaveBeenCalledWith('获取套餐列表失败:', expect.any(Error));
    expect(page.loading.value).toBe(false);
  });

  it('hands a copy of the chosen package with its method to the dialog', async () => {
    service.on('GET /packages', () => ok({ list: [pkg(1), pkg(2)] }));
    await page.fetchPackages();
    page.selectPackage(page.packageList.value[1]);
    page.selectedPaymentMethod.value = 'wechat';
    page.subscribePackage();
    expect(page.paymentDialogVisible.value).toBe(true);
    expect(page.selectedPackageForPayment.value).toEqual({ ...pkg(2), paymentMethod: 'wechat' });
    expect(page.selectedPackageForPayment.value).not.toBe(page.packageList.value[1]);

    page.handlePaymentSuccess({ order_no: 'LM1', total_amount: 9.9, status: 2 });
    expect(toasts.success).toHaveBeenCalledWith('支付成功！');
    expect(page.paymentDialogVisible.value).toBe(false);
    expect(page.selectedPackageForPayment.value).toBeNull();
  });

  it('refuses to subscribe without a package or a method', () => {
    page.subscribePackage();
    expect(toasts.error).toHaveBeenCalledWith('请先选择一个套餐');
    page.selectPackage(pkg(1));
    page.selectedPaymentMethod.value = '';
    page.subscribePackage();
    expect(toasts.warning).toHaveBeenCalledWith('请选择支付方式');
    expect(page.paymentDialogVisible.value).toBe(false);
  });
});
