import { beforeEach, describe, expect, it } from 'vitest';
import { FakeService, ok, signIn } from '@/tests/account/fakeService';
import PackageService from '@/services/package';
import OrderService, { formatOrderStatus, generateQRCodeURL } from '@/services/order';

describe('formatOrderStatus', () => {
  it.each([
    [1, '待支付', 'warning', '#E6A23C'],
    [2, '已支付', 'success', '#67C23A'],
    [3, '已完成', 'success', '#67C23A'],
    [4, '已退款', 'info', '#909399'],
    [5, '已取消', 'danger', '#F56C6C'],
    [6, '未知状态', 'info', '#909399'],
    [null, '未知状态', 'info', '#909399'],
    [undefined, '未知状态', 'info', '#909399'],
  ])('status %s is %s', (status, text, type, color) => {
    expect(formatOrderStatus(status)).toEqual({ text, type, color });
  });

  it('hands out copies, so a caller cannot recolour the table', () => {
    formatOrderStatus(1).color = '#FFFFFF';
    expect(formatOrderStatus(1).color).toBe('#E6A23C');
  });
});

describe('generateQRCodeURL', () => {
  const base = 'https://qr.example.cn';

  it.each([
    ['a'.repeat(200), '200x200'],
    ['a'.repeat(201), '300x300'],
  ])('sizes content of %#', (content, size) => {
    expect(generateQRCodeURL(content, base)).toBe(
      `${base}/v1/create-qr-code/?size=${size}&data=${content}`,
    );
  });

  it('gives nothing for no content', () => {
    expect(generateQRCodeURL('', base)).toBe('');
    expect(generateQRCodeURL(null, base)).toBe('');
  });

  it("escapes everything but letters, digits and - _ . ! ~ * ' ( )", () => {
    const url = generateQRCodeURL("a-_.!~*'()b c&d=e/f?g#支", `${base}/`);
    expect(url).toBe(
      `${base}/v1/create-qr-code/?size=200x200&data=a-_.!~*'()b%20c%26d%3De%2Ff%3Fg%23%E6%94%AF`,
    );
  });

  it('uses the configured service by default', () => {
    expect(OrderService.generateQRCodeURL('x')).toBe(
      'https://api.qrserver.com/v1/create-qr-code/?size=200x200&data=x',
    );
  });
});

describe('requests', () => {
  let service: FakeService;

  beforeEach(() => {
    localStorage.clear();
    service = new FakeService();
  });

  it('refuses every order operation without a session and sends nothing', async () => {
    const operations = [
      () => OrderService.createOrder({ package_id: 1, payment_method: 'alipay' }),
      () => OrderService.createPayment('LM1'),
      () => OrderService.getOrderStatus('LM1'),
      () => OrderService.cancelOrder('LM1'),
      () => OrderService.getUserOrders(),
      () => OrderService.initiateWechatPay('LM1'),
      () => OrderService.getRefundStatus('LM1'),
    ];
    for (const operation of operations) {
      await expect(operation()).rejects.toThrow('用户未登录，请先登录');
    }
    expect(service.calls).toHaveLength(0);
  });

  it('lets the catalogue and the payment methods go out without a session', async () => {
    service.on('GET /packages', () => ok({ list: [] }));
    service.on('GET /payments/methods', () => ok({ list: [] }));
    expect((await PackageService.getPackageList()).success).toBe(true);
    expect((await OrderService.getPaymentMethods()).success).toBe(true);
    expect(service.calls.map((c) => c.headers.authorization)).toEqual([undefined, undefined]);
  });

  it.each([
    [
      'createPayment default',
      () => OrderService.createPayment('LM7'),
      'POST /orders/LM7/payment',
      { client_type: 'web' },
    ],
    [
      'createPayment scan',
      () => OrderService.createPayment('LM7', 'scan'),
      'POST /orders/LM7/payment',
      { client_type: 'scan' },
    ],
    [
      'cancelOrder',
      () => OrderService.cancelOrder('LM7'),
      'POST /orders/LM7/cancel',
      { reason: '用户主动取消' },
    ],
    ['getOrderStatus', () => OrderService.getOrderStatus('LM7'), 'GET /orders/LM7', undefined],
    ['initiateAlipay', () => OrderService.initiateAlipay('LM7'), 'POST /payments/alipay/LM7', {}],
    [
      'confirmPayment',
      () => OrderService.confirmPayment('LM7', { x: 1 }),
      'POST /orders/LM7/confirm',
      { x: 1 },
    ],
    [
      'getPaymentStatus',
      () => OrderService.getPaymentStatus('LM7'),
      'GET /orders/LM7/payment-status',
      undefined,
    ],
    ['getOrderStats', () => OrderService.getOrderStats(), 'GET /orders/stats', undefined],
    [
      'createPackage',
      () => PackageService.createPackage({ name: 'x' }),
      'POST /packages/',
      { name: 'x' },
    ],
    ['deletePackage', () => PackageService.deletePackage(3), 'DELETE /packages/3', undefined],
    [
      'a path segment stays one segment',
      () => OrderService.getOrderStatus('../papers'),
      'GET /orders/..%2Fpapers',
      undefined,
    ],
  ])('%s', async (_name, operation, route, body) => {
    signIn('tok.en.x');
    service.on(route, () => ok({}));
    const result = await operation();
    expect(result.success).toBe(true);
    const [call] = service.callsTo(route);
    expect(call.body).toEqual(body);
    if (route.includes('/orders') || route.includes('/payments/')) {
      expect(call.headers.authorization).toBe('Bearer tok.en.x');
    }
  });

  it('leaves empty query values out', async () => {
    signIn();
    service.on('GET /orders/user', () => ok({ list: [] }));
    await OrderService.getUserOrders({ page: 2, status: '', keyword: null });
    expect(service.callsTo('GET /orders/user')[0].query.toString()).toBe('page=2');
  });

  it('returns the request layer’s failure unchanged', async () => {
    signIn();
    service.on('GET /orders/LM9', () => ({ body: { code: 404, msg: '订单不存在', data: null } }));
    expect(await OrderService.getOrderStatus('LM9')).toEqual({
      success: false,
      data: null,
      message: '订单不存在',
      code: 404,
    });
  });

  it('reads the session through AuthService', () => {
    localStorage.setItem('auth_token', 't');
    localStorage.setItem('user_id', '42');
    expect(OrderService.getAuthToken()).toBe('t');
    expect(OrderService.getUserId()).toBe('42');
  });
});
