import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { createMemoryHistory, createRouter } from 'vue-router';
import { FakeService, deferred, ok, signIn } from './fakeService';
import {
  formatDate,
  formatPhone,
  getProgressColor,
  getUsagePercentage,
  getUsageText,
} from '@/views/Profile/profile';
import type { DailyMaxLimits, VipStatus } from '@/services/vip';

const FUTURE = new Date(Date.now() + 30 * 86_400_000).toISOString();
const VIP = { is_vip: true, vip_expire_time: FUTURE } as VipStatus;
const ORDINARY = { is_vip: false, vip_expire_time: null } as VipStatus;
const LIMITS: DailyMaxLimits = {
  normal: { view_max: 5, download_max: 1 },
  vip: { view_max: 20, download_max: 50 },
};
const ZERO: DailyMaxLimits = {
  normal: { view_max: 0, download_max: 0 },
  vip: { view_max: 0, download_max: 0 },
};

describe('display rules', () => {
  it.each([
    ['13812345678', '138****5678'],
    ['电话 13812345678 转 2', '电话 138****5678 转 2'],
    ['1381234567', '1381234567'],
    ['', '未绑定'],
    [null, '未绑定'],
  ])('phone %j reads %s', (phone, text) => {
    expect(formatPhone(phone)).toBe(text);
  });

  it('dates read YYYY/MM/DD HH:MM, or 未知', () => {
    expect(formatDate(new Date(2024, 0, 9, 8, 5).toISOString())).toBe('2024/01/09 08:05');
    expect(formatDate('')).toBe('未知');
  });

  it.each([
    [
      'VIP, 5 of 20 a day',
      VIP,
      { browse_points: 5, download_points: 0 },
      LIMITS,
      'view',
      '5/600',
      0.8333,
      '#F56C6C',
    ],
    [
      'ordinary uses the normal maximum',
      ORDINARY,
      { browse_points: 75, download_points: 0 },
      LIMITS,
      'view',
      '75/150',
      50,
      '#E6A23C',
    ],
    [
      'limits still 0, points left',
      ORDINARY,
      { browse_points: 3, download_points: 0 },
      ZERO,
      'view',
      '3/0',
      100,
      '#67C23A',
    ],
    [
      'limits still 0, nothing left',
      ORDINARY,
      { browse_points: 0, download_points: 0 },
      ZERO,
      'view',
      '0/0',
      0,
      '#F56C6C',
    ],
    [
      'more than the maximum',
      ORDINARY,
      { browse_points: 0, download_points: 90 },
      LIMITS,
      'download',
      '90/30',
      100,
      '#67C23A',
    ],
    [
      'just above a fifth',
      ORDINARY,
      { browse_points: 0, download_points: 7 },
      LIMITS,
      'download',
      '7/30',
      23.33,
      '#E6A23C',
    ],
  ] as const)('%s', (_name, vip, points, limits, kind, text, percent, color) => {
    expect(getUsageText(kind, vip, points, limits)).toBe(text);
    const fill = getUsagePercentage(kind, vip, points, limits);
    expect(fill).toBeCloseTo(percent, 2);
    expect(getProgressColor(fill)).toBe(color);
  });

  it('the bar is empty until the status is known', () => {
    expect(getUsagePercentage('view', null, { browse_points: 5, download_points: 0 }, LIMITS)).toBe(
      0,
    );
  });

  it.each([
    [20, '#F56C6C'],
    [20.01, '#E6A23C'],
    [50, '#E6A23C'],
    [50.01, '#67C23A'],
  ])('a fill of %d is %s', (fill, color) => {
    expect(getProgressColor(fill)).toBe(color);
  });
});

describe('Profile page', () => {
  let service: FakeService;

  beforeEach(() => {
    localStorage.clear();
    service = new FakeService();
    service.on('GET /point/info', () => ok({ browse_points: 5, download_points: 2 }));
    service.on('GET /point/rules/max', () => ok(LIMITS));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });

  afterEach(() => {
    document.body.innerHTML = '';
  });

  async function settle(): Promise<void> {
    for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
  }

  async function mountProfile(user: Record<string, unknown>) {
    signIn();
    localStorage.setItem('user_info', JSON.stringify(user));
    vi.resetModules();
    const { default: Profile } = await import('@/views/Profile/Profile.vue');
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [{ path: '/:any(.*)', component: { template: '<div />' } }],
    });
    return mount(Profile, { global: { plugins: [ElementPlus, router] }, attachTo: document.body });
  }

  it('masks the card body while the status loads, then shows usage for a VIP', async () => {
    const reply = deferred<{ body: unknown }>();
    service.on('GET /vip/status', () => reply.promise);
    const wrapper = await mountProfile({ id: 1, nickname: '小明', phone: '13812345678' });
    await settle();
    expect(wrapper.get('[data-testid="profile-phone"]').text()).toBe('138****5678');
    expect(wrapper.find('[data-testid="own-invite-code"]').exists()).toBe(false);
    expect(wrapper.find('[data-testid="vip-body"] .el-loading-mask').exists()).toBe(true);
    reply.resolve(ok({ ...VIP, daily_view_count: 5 }) as { body: unknown });
    await settle();
    await new Promise((resolve) => setTimeout(resolve, 450)); // the mask is removed after its fade
    expect(wrapper.find('[data-testid="vip-body"] .el-loading-mask').exists()).toBe(false);
    expect(wrapper.get('[data-testid="usage-view"] .usage-text').text()).toBe('5/600');
    expect(wrapper.find('[data-testid="vip-expire"]').text()).toMatch(
      /^到期时间：\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}$/,
    );
    expect(wrapper.text()).not.toContain('升级VIP');
    wrapper.unmount();
  });

  it('an ordinary member sees 升级VIP and no expiry line', async () => {
    service.on('GET /vip/status', () => ok(ORDINARY));
    const wrapper = await mountProfile({ id: 1, invite_code: '246810', phone: '' });
    await settle();
    expect(wrapper.get('[data-testid="own-invite-code"]').text()).toContain('邀请码：246810');
    expect(wrapper.get('[data-testid="profile-phone"]').text()).toBe('未绑定');
    expect(wrapper.get('[data-testid="profile-nickname"]').text()).toBe('未设置');
    expect(wrapper.find('[data-testid="vip-expire"]').exists()).toBe(false);
    expect(wrapper.text()).toContain('升级VIP');
    expect(wrapper.text()).toContain('填写被邀请码');
    wrapper.unmount();
  });
});
