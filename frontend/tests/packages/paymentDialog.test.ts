import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeService, deferred, fail, ok, signIn, type Reply } from '@/tests/account/fakeService';
import {
  MAX_POLLS,
  POLL_INTERVAL_MS,
  PaymentDialogController,
  qrContent,
  statusTag,
} from '@/views/PaymentDialog/paymentDialog';
import type { OrderInfo, PaymentInfo } from '@/services/order';

const API = 'http://127.0.0.1:8787/api';

type Answer = { status?: number; body: unknown };
const PACKAGE = {
  id: 3,
  name: '月度会员',
  description: '',
  price: 19.9,
  duration: 30,
  is_recommended: true,
};

function order(no: string, status = 1): OrderInfo {
  return { order_no: no, total_amount: 19.9, status };
}

function payment(data: PaymentInfo['payment_data']): PaymentInfo {
  return { payment_data: data };
}

describe('QR content', () => {
  const long = 'x'.repeat(121);
  const fits = 'y'.repeat(120);
  it.each([
    ['no payment', null, 'alipay', ''],
    ['no payment data', {}, 'alipay', ''],
    ['Alipay text of 120 characters', { qr_code: fits }, 'alipay', fits],
    ['Alipay text of 121 characters', { qr_code: long }, 'alipay', `${API}/pay/redirect/LM9`],
    ['Alipay page address', { pay_url: 'https://pay/x' }, 'alipay', 'https://pay/x'],
    ['Alipay with nothing', { qr_code: '' }, 'alipay', `${API}/pay/redirect/LM9`],
    ['WeChat Pay link, however long', { qr_code: long }, 'wechat', long],
    ['WeChat Pay without a link', { pay_url: 'https://pay/x' }, 'wechat', ''],
  ])('%s', (_name, data, method, expected) => {
    const p = data === null ? null : (data as PaymentInfo);
    const withData = p && Object.keys(p).length ? payment(p as PaymentInfo['payment_data']) : p;
    expect(qrContent(withData, method, order('LM9'))).toBe(expected);
  });

  it('keeps a long Alipay text when no order number is known', () => {
    expect(qrContent(payment({ qr_code: 'z'.repeat(130) }), 'alipay', null)).toBe('z'.repeat(130));
  });

  it('paints an unpaid order’s tag white and a missing order’s tag grey', () => {
    expect(statusTag(order('LM1', 1))).toEqual({
      text: '待支付',
      type: 'warning',
      color: '#FFFFFF',
    });
    expect(statusTag(order('LM1', 2)).color).toBe('#67C23A');
    expect(statusTag(null)).toEqual({ text: '未知状态', type: 'info', color: '#909399' });
  });
});

describe('PaymentDialogController', () => {
  let service: FakeService;
  let toasts: {
    success: ReturnType<typeof vi.fn>;
    error: ReturnType<typeof vi.fn>;
    warning: ReturnType<typeof vi.fn>;
    info: ReturnType<typeof vi.fn>;
  };
  let events: {
    updateModelValue: ReturnType<typeof vi.fn>;
    success: ReturnType<typeof vi.fn>;
    cancel: ReturnType<typeof vi.fn>;
  };
  let renderQr: ReturnType<typeof vi.fn>;
  let dialog: PaymentDialogController;
  let created: number;
  /** Status replies per order number, served in turn; the last one repeats. */
  let statuses: Record<string, Array<() => Reply>>;
  let paymentData: PaymentInfo['payment_data'];

  async function settle(): Promise<void> {
    for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
  }

  async function tick(times = 1): Promise<void> {
    for (let i = 0; i < times; i++) {
      await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS);
      await settle();
    }
  }

  function routesFor(no: string): void {
    service.on(`POST /orders/${no}/payment`, () => ok(payment(paymentData)));
    service.on(`GET /orders/${no}`, () => {
      const queue = statuses[no] ?? [() => ok(order(no))];
      return (queue.length > 1 ? queue.shift()! : queue[0])();
    });
    service.on(`POST /orders/${no}/cancel`, () => ok(order(no, 5)));
  }

  function statusCalls(no = 'LM1'): number {
    return service.callsTo(`GET /orders/${no}`).length;
  }

  async function openWith(method: string | null = 'wechat'): Promise<void> {
    dialog.open(method);
    await settle();
  }

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    localStorage.clear();
    signIn();
    created = 0;
    statuses = {};
    paymentData = { qr_code: 'http://127.0.0.1:8787/pay/wechat/LM1' };
    service = new FakeService();
    service.on('POST /orders', () => ok(order(`LM${++created}`), '订单创建成功'));
    routesFor('LM1');
    routesFor('LM2');
    toasts = { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() };
    events = { updateModelValue: vi.fn(), success: vi.fn(), cancel: vi.fn() };
    renderQr = vi.fn((content: string) =>
      Promise.resolve(`data:image/png;base64,${content.length}`),
    );
    dialog = new PaymentDialogController({ toasts, events, packageInfo: () => PACKAGE, renderQr });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
  });

  afterEach(() => {
    dialog.dispose();
    vi.useRealTimers();
  });

  it('creates the order and its payment on opening and draws the QR code', async () => {
    await openWith('wechat');
    expect(service.callsTo('POST /orders')[0].body).toEqual({
      package_id: 3,
      payment_method: 'wechat',
    });
    expect(service.callsTo('POST /orders/LM1/payment')[0].body).toEqual({ client_type: 'web' });
    expect(toasts.success).toHaveBeenCalledWith('订单创建成功');
    expect(dialog.step.value).toBe('payment');
    expect(dialog.order.value?.order_no).toBe('LM1');
    expect(dialog.creating.value).toBe(false);
    expect(dialog.polling).toBe(true);
    expect(renderQr).toHaveBeenCalledWith('http://127.0.0.1:8787/pay/wechat/LM1', {
      errorCorrectionLevel: 'M',
      width: 256,
      margin: 4,
    });
    expect(dialog.qrArea.value).toBe('image');
    expect(dialog.qrImage.value).toMatch(/^data:image\/png/);
  });

  it('draws long content bigger with a narrow margin, and Alipay through the redirect page', async () => {
    paymentData = { qr_code: 'w'.repeat(130) };
    await openWith('wechat');
    expect(renderQr).toHaveBeenLastCalledWith('w'.repeat(130), {
      errorCorrectionLevel: 'M',
      width: 360,
      margin: 2,
    });

    paymentData = { qr_code: 'a'.repeat(200), pay_url: `${API}/pay/redirect/LM2` };
    dialog.open('alipay');
    await settle();
    expect(service.callsTo('POST /orders/LM2/payment')[0].body).toEqual({ client_type: 'scan' });
    expect(renderQr).toHaveBeenLastCalledWith(`${API}/pay/redirect/LM2`, {
      errorCorrectionLevel: 'M',
      width: 256,
      margin: 4,
    });
  });

  it('reports a QR code that cannot be drawn', async () => {
    renderQr.mockRejectedValue(new Error('too long'));
    await openWith('wechat');
    expect(dialog.qrArea.value).toBe('failed');
    expect(toasts.error).toHaveBeenCalledWith('二维码加载失败，请稍后重试');
  });

  it('polls 1, 1, 3, 3 … until the 30th tick, which closes without a cancel', async () => {
    statuses.LM1 = [
      () => ok(order('LM1', 1)),
      () => ok(order('LM1', 1)),
      () => ok(order('LM1', 3)),
    ];
    await openWith();
    await tick(MAX_POLLS - 1);
    expect(statusCalls()).toBe(MAX_POLLS - 1);
    expect(dialog.visible.value).toBe(true);
    await tick();
    expect(statusCalls()).toBe(MAX_POLLS);
    expect(dialog.visible.value).toBe(false);
    expect(service.callsTo('POST /orders/LM1/cancel')).toHaveLength(0);
    expect(events.cancel).toHaveBeenCalledTimes(1);
    expect(events.updateModelValue).toHaveBeenCalledWith(false);
    await tick(3);
    expect(statusCalls()).toBe(MAX_POLLS);
  });

  it('cancels an unpaid order once when the 30th tick closes the dialog', async () => {
    await openWith();
    await tick(MAX_POLLS);
    expect(service.callsTo('POST /orders/LM1/cancel')).toHaveLength(1);
    expect(dialog.visible.value).toBe(false);
  });

  it('the header close on status 1 sends one cancel with the order number', async () => {
    await openWith();
    await tick();
    await Promise.all([dialog.close(), dialog.close()]);
    dialog.parentClosed();
    await settle();
    const cancels = service.callsTo('POST /orders/LM1/cancel');
    expect(cancels).toHaveLength(1);
    expect(cancels[0].body).toEqual({ reason: '用户主动取消' });
    expect(dialog.visible.value).toBe(false);
    expect(dialog.polling).toBe(false);
    expect(events.cancel).toHaveBeenCalledTimes(1);
  });

  it('status 2 is a success: step, toast, event, and no more polling', async () => {
    statuses.LM1 = [() => ok(order('LM1', 1)), () => ok(order('LM1', 2))];
    await openWith();
    await tick(2);
    expect(dialog.step.value).toBe('success');
    expect(toasts.success).toHaveBeenCalledWith('支付成功！');
    expect(events.success).toHaveBeenCalledWith(order('LM1', 2));
    expect(dialog.polling).toBe(false);
    // The page then closes it: nothing is cancelled in step "success".
    dialog.parentClosed();
    await settle();
    expect(service.callsTo('POST /orders/LM1/cancel')).toHaveLength(0);
    expect(events.cancel).toHaveBeenCalledTimes(1);
  });

  it('status 5 closes with "订单已取消" and no cancel request', async () => {
    statuses.LM1 = [() => ok(order('LM1', 5))];
    await openWith();
    await tick();
    expect(toasts.warning).toHaveBeenCalledWith('订单已取消');
    expect(dialog.visible.value).toBe(false);
    expect(service.callsTo('POST /orders/LM1/cancel')).toHaveLength(0);
  });

  it('a failing check is reported on every tick and polling goes on', async () => {
    statuses.LM1 = [() => fail(500, '服务繁忙')];
    await openWith();
    await tick(3);
    expect(toasts.error.mock.calls.filter(([m]) => m === '检查支付状态失败')).toHaveLength(3);
    expect(dialog.polling).toBe(true);
  });

  it('a paid reply to the last check wins over the close it started with', async () => {
    const last = deferred<Answer>();
    statuses.LM1 = [
      ...Array.from({ length: MAX_POLLS - 1 }, () => () => ok(order('LM1', 1))),
      () => last.promise,
    ];
    const cancelled = deferred<Answer>();
    service.on('POST /orders/LM1/cancel', () => cancelled.promise);
    await openWith();
    await tick(MAX_POLLS);
    expect(service.callsTo('POST /orders/LM1/cancel')).toHaveLength(1);
    last.resolve(ok(order('LM1', 2)));
    await settle();
    expect(events.success).toHaveBeenCalledTimes(1);
    expect(dialog.step.value).toBe('success');
    cancelled.resolve(fail(400, '只有待支付的订单可以取消'));
    await settle();
    expect(dialog.visible.value).toBe(false);
  });

  it('a late paid reply after closing changes nothing, nor the next order’s view', async () => {
    const late = deferred<Answer>();
    statuses.LM1 = [() => late.promise];
    await openWith();
    await tick();
    expect(statusCalls()).toBe(1);
    await dialog.close();
    expect(service.callsTo('POST /orders/LM1/cancel')).toHaveLength(1);

    await openWith();
    expect(dialog.order.value?.order_no).toBe('LM2');
    late.resolve(ok(order('LM1', 2)));
    await settle();
    expect(events.success).not.toHaveBeenCalled();
    expect(toasts.success).not.toHaveBeenCalledWith('支付成功！');
    expect(dialog.step.value).toBe('payment');
    expect(dialog.order.value).toEqual(order('LM2', 1));
    expect(dialog.visible.value).toBe(true);
  });

  it('a close still waiting for its cancel does not hide the next opening', async () => {
    const cancelled = deferred<Answer>();
    service.on('POST /orders/LM1/cancel', () => cancelled.promise);
    await openWith();
    await tick();
    dialog.parentClosed();
    await settle();
    await openWith();
    cancelled.resolve(ok(order('LM1', 5)));
    await settle();
    expect(dialog.visible.value).toBe(true);
    expect(dialog.order.value?.order_no).toBe('LM2');
  });

  it('a failed order creation stays in "payment" without QR code or polling', async () => {
    service.on('POST /orders', () => fail(404, '套餐不存在或已下架'));
    await openWith();
    expect(toasts.error).toHaveBeenCalledWith('套餐不存在或已下架');
    expect(console.error).toHaveBeenCalledWith('支付流程失败:', expect.any(Error));
    expect(dialog.step.value).toBe('payment');
    expect(dialog.qrArea.value).toBe('generating');
    expect(dialog.polling).toBe(false);
    await dialog.close();
    expect(dialog.visible.value).toBe(false);
  });

  it('a failed payment creation leaves an order that closing cancels', async () => {
    service.on('POST /orders/LM1/payment', () => fail(400, '订单当前状态不能支付'));
    await openWith('alipay');
    expect(toasts.success).toHaveBeenCalledWith('订单创建成功');
    expect(toasts.error).toHaveBeenCalledWith('订单当前状态不能支付');
    expect(dialog.qrArea.value).toBe('generating');
    expect(dialog.polling).toBe(false);
    await dialog.close();
    expect(service.callsTo('POST /orders/LM1/cancel')).toHaveLength(1);
  });

  it.each([
    ['Alipay without payment data', 'alipay', null, 'alipay-failed'],
    ['Alipay without a QR text, through the redirect page', 'alipay', {}, 'image'],
    ['WeChat Pay without a QR text', 'wechat', { pay_url: 'x' }, 'generating'],
  ] as const)('%s polls and shows %s', async (_name, method, data, area) => {
    paymentData = data === null ? null : { ...data };
    await openWith(method);
    expect(dialog.qrArea.value).toBe(area);
    expect(dialog.polling).toBe(true);
  });

  it('without a session the creation reports "用户未登录，请先登录"', async () => {
    localStorage.clear();
    await openWith();
    expect(toasts.error).toHaveBeenCalledWith('用户未登录，请先登录');
    expect(service.calls).toHaveLength(0);
  });

  it('opened without a method it waits in "select" for "确认支付"', async () => {
    await openWith(null);
    expect(dialog.step.value).toBe('select');
    expect(dialog.method.value).toBe('alipay');
    expect(service.calls).toHaveLength(0);
    dialog.chooseMethod('wechat');
    await dialog.startPayment();
    await settle();
    expect(service.callsTo('POST /orders')[0].body).toEqual({
      package_id: 3,
      payment_method: 'wechat',
    });
    expect(dialog.step.value).toBe('payment');
    // "取消" from "select" never cancels anything.
    service.on('POST /orders', () => fail(500, '下单失败'));
    await openWith(null);
    await dialog.startPayment();
    expect(dialog.step.value).toBe('select');
    await dialog.close();
    expect(service.calls.filter((c) => c.path.endsWith('/cancel'))).toHaveLength(0);
  });
});
