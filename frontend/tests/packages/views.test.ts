import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { FakeService, fail, ok, signIn } from '@/tests/account/fakeService';
import PackagePurchase from '@/views/PackagePurchase/PackagePurchase.vue';
import PaymentDialog from '@/views/PaymentDialog/PaymentDialog.vue';

const PACKAGE = {
  id: 3,
  name: '月度会员',
  description: '30天',
  price: 19.9,
  duration: 30,
  is_recommended: true,
};

let service: FakeService;
let wrapper: VueWrapper | null = null;

function dialogText(): string {
  return document.querySelector('.payment-dialog')?.textContent ?? '';
}

function footerButtons(): string[] {
  return Array.from(document.querySelectorAll('.payment-dialog .el-dialog__footer button')).map(
    (b) => b.textContent!.trim(),
  );
}

beforeEach(() => {
  localStorage.clear();
  signIn();
  service = new FakeService();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

describe('PaymentDialog', () => {
  function mountDialog(paymentMethod = 'wechat') {
    wrapper = mount(PaymentDialog, {
      props: { modelValue: true, packageInfo: PACKAGE, paymentMethod },
      global: { plugins: [ElementPlus] },
      attachTo: document.body,
    });
    return wrapper;
  }

  it('after a failed creation shows "二维码生成中..." and no footer buttons', async () => {
    service.on('POST /orders', () => fail(500, '下单失败'));
    mountDialog();
    await flushPromises();
    expect(dialogText()).toContain('二维码生成中...');
    expect(dialogText()).toContain('未知状态');
    expect(footerButtons()).toEqual([]);
  });

  it('the header close hides the dialog through the close handler', async () => {
    service.on('POST /orders', () => ok({ order_no: 'LM1', total_amount: 19.9, status: 1 }));
    service.on('POST /orders/LM1/payment', () => ok({ payment_data: { qr_code: 'weixin://x' } }));
    service.on('POST /orders/LM1/cancel', () => ok({}));
    const dialog = mountDialog();
    await flushPromises();
    expect(dialogText()).toContain('订单号：LM1');
    expect(dialogText()).toContain('¥19.90');
    expect(dialogText()).toContain('待支付');
    (document.querySelector('.payment-dialog .el-dialog__headerbtn') as HTMLElement).click();
    await flushPromises();
    expect(service.callsTo('POST /orders/LM1/cancel')).toHaveLength(1);
    expect(dialog.emitted('update:modelValue')).toEqual([[false]]);
    expect(dialog.emitted('cancel')).toHaveLength(1);
  });

  it('opened without a method offers both methods and "确认支付"', async () => {
    mountDialog('');
    await flushPromises();
    expect(dialogText()).toContain('使用支付宝扫码支付');
    expect(dialogText()).toContain('使用微信扫码支付');
    expect(footerButtons()).toEqual(['取消', '确认支付']);
    (document.querySelector('.method-item[data-method="wechat"]') as HTMLElement).click();
    await flushPromises();
    expect(document.querySelector('.method-item.active')?.getAttribute('data-method')).toBe(
      'wechat',
    );
  });
});

describe('PackagePurchase', () => {
  it('offers "重新加载" for an empty list and fetches again', async () => {
    service.on('GET /packages', () => ok({ list: [] }));
    wrapper = mount(PackagePurchase, {
      global: { plugins: [ElementPlus] },
      attachTo: document.body,
    });
    await flushPromises();
    expect(wrapper.text()).toContain('暂无套餐数据');
    expect(wrapper.text()).not.toContain('立即订阅');
    service.on('GET /packages', () =>
      ok({ list: [PACKAGE, { ...PACKAGE, id: 4, name: '年度会员', is_recommended: false }] }),
    );
    await wrapper
      .findAll('button')
      .find((b) => b.text() === '重新加载')!
      .trigger('click');
    await flushPromises();
    expect(service.callsTo('GET /packages')).toHaveLength(2);
    expect(wrapper.findAll('[data-testid="package-card"]')).toHaveLength(2);
    expect(wrapper.find('.package-card.selected').text()).toContain('月度会员');
    expect(wrapper.find('[data-testid="selection-line"]').text()).toContain('¥19.9/1个月');
    expect(wrapper.text()).toContain('订阅会员：查看资料无广告，每天可下载50张');
  });
});
