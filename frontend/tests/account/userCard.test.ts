import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { FakeService, deferred, fail, ok, signIn } from './fakeService';
import type { VipStatus } from '@/services/vip';

const NOW = new Date('2024-06-01T12:00:00Z').getTime();
const HOUR = 3_600_000;
const LIMITS = {
  normal: { view_max: 5, download_max: 1 },
  vip: { view_max: 200, download_max: 50 },
};

function status(fields: Partial<VipStatus>): VipStatus {
  return {
    is_vip: false,
    vip_expire_time: null,
    daily_view_count: 0,
    daily_download_count: 0,
    daily_view_limit: 5,
    daily_download_limit: 1,
    remaining_views: 0,
    remaining_downloads: 0,
    ...fields,
  };
}

const halfDayVip = () =>
  status({ is_vip: true, vip_expire_time: new Date(NOW + 12 * HOUR).toISOString() });

let service: FakeService;

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
}

async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

/** Fresh module instances: the stores are singletons of their modules. */
async function load() {
  vi.resetModules();
  const card = await import('@/views/UserInfoCard/userCard');
  const { userStore } = await import('@/core/userStore');
  const { usePointStore } = await import('@/services/pointStore');
  return { ...card, userStore, usePointStore };
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
  vi.setSystemTime(NOW);
  localStorage.clear();
  service = new FakeService();
  service.on('GET /point/info', () => ok({ browse_points: 12, download_points: 2 }));
  service.on('GET /point/rules/max', () => ok(LIMITS));
  service.on('GET /vip/status', () => ok(status({ daily_view_count: 4, daily_download_count: 1 })));
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('derived texts', () => {
  it.each([
    ['no status yet', null, '未获取VIP信息'],
    ['an ordinary member', status({}), '普通会员'],
    ['a VIP with half a day left', halfDayVip(), 'VIP剩余1天'],
    [
      'a VIP flag with an expiry in the past',
      status({ is_vip: true, vip_expire_time: new Date(NOW - 1000).toISOString() }),
      '普通会员',
    ],
  ])('membership row for %s', async (_name, vipStatus, text) => {
    const { vipExpireText } = await load();
    const { default: VipService } = await import('@/services/vip');
    expect(vipExpireText(vipStatus, VipService.isVipUser(vipStatus))).toBe(text);
  });

  it.each([
    [
      'ordinary member, 4 of 5 a day',
      { browse_points: 4, download_points: 0 },
      LIMITS,
      false,
      'view',
      '4/150',
    ],
    [
      'limits not loaded yet',
      { browse_points: 12, download_points: 0 },
      null,
      false,
      'view',
      '12/0',
    ],
    ['VIP downloads', { browse_points: 0, download_points: 7 }, LIMITS, true, 'download', '7/1500'],
    ['missing balance', {}, LIMITS, false, 'download', '0/30'],
  ] as const)('figure for %s', async (_name, points, limits, isVip, kind, text) => {
    const { pointsFigure } = await load();
    expect(pointsFigure(points as never, limits, isVip, kind)).toBe(text);
  });
});

describe('refresh cycle', () => {
  it('mounts in order: store, status, then a status request every 5 seconds', async () => {
    signIn();
    const { UserCardController, usePointStore } = await load();
    const card = new UserCardController({ success: vi.fn(), error: vi.fn() });
    await card.mount();
    expect(service.calls.map((c) => c.path)).toEqual([
      '/point/info',
      '/point/rules/max',
      '/vip/status',
    ]);
    // The balances shown are the status's daily counts.
    expect(usePointStore().points).toEqual({ browse_points: 4, download_points: 1 });
    await advance(4999);
    expect(service.callsTo('GET /vip/status')).toHaveLength(1);
    await advance(1);
    expect(service.callsTo('GET /vip/status')).toHaveLength(2);
    await advance(10000);
    expect(service.callsTo('GET /vip/status')).toHaveLength(4);
    card.unmount();
    await advance(20000);
    expect(service.callsTo('GET /vip/status')).toHaveLength(4);
  });

  it('a card mounted again asks for the status at once, without a second store load', async () => {
    signIn();
    const { UserCardController } = await load();
    const first = new UserCardController({ success: vi.fn(), error: vi.fn() });
    await first.mount();
    first.unmount();
    const second = new UserCardController({ success: vi.fn(), error: vi.fn() });
    await second.mount();
    expect(service.calls.map((c) => c.path)).toEqual([
      '/point/info',
      '/point/rules/max',
      '/vip/status',
      '/vip/status',
    ]);
    second.unmount();
  });

  it('signed out: no status requests, the timer ticks on', async () => {
    const { UserCardController } = await load();
    const card = new UserCardController({ success: vi.fn(), error: vi.fn() });
    await card.mount();
    await advance(15000);
    expect(card.hasTimer).toBe(true);
    expect(card.vipStatus.value).toBeNull();
    expect(service.callsTo('GET /vip/status')).toHaveLength(0);
    card.unmount();
  });

  it('unmounting before the first load finishes starts no timer', async () => {
    signIn();
    const { UserCardController } = await load();
    const card = new UserCardController({ success: vi.fn(), error: vi.fn() });
    const mounting = card.mount();
    card.unmount();
    await mounting;
    await advance(20000);
    expect(card.hasTimer).toBe(false);
    expect(service.callsTo('GET /vip/status').length).toBeLessThanOrEqual(1);
  });

  it('ticks start on time while a reply is late, and a late reply never overwrites a newer one', async () => {
    signIn();
    const { UserCardController } = await load();
    const card = new UserCardController({ success: vi.fn(), error: vi.fn() });
    await card.mount();
    const slow = deferred<{ body: unknown }>();
    service.on('GET /vip/status', () => slow.promise);
    await advance(5000);
    service.on('GET /vip/status', () => ok(status({ daily_view_count: 8 })));
    await advance(5000);
    expect(service.callsTo('GET /vip/status')).toHaveLength(3);
    expect(card.vipStatus.value?.daily_view_count).toBe(8);
    slow.resolve(ok(status({ daily_view_count: 2 })));
    await settle();
    expect(card.vipStatus.value?.daily_view_count).toBe(8);
    card.unmount();
  });

  it('the refresh button reports success even when the status request failed', async () => {
    signIn();
    service.on('GET /vip/status', () => fail(500));
    const { UserCardController } = await load();
    const toasts = { success: vi.fn(), error: vi.fn() };
    const card = new UserCardController(toasts);
    await card.mount();
    await card.refreshUserInfo();
    expect(toasts.success).toHaveBeenCalledWith('用户信息已刷新');
    expect(card.vipStatus.value).toMatchObject({ is_vip: false, daily_view_count: 0 });
    card.unmount();
  });
});

describe('UserInfoCard component', () => {
  it('shows the user, turns gold for a VIP and reloads on a user change from elsewhere', async () => {
    signIn();
    localStorage.setItem('user_info', JSON.stringify({ id: 1, nickname: '小红' }));
    const { userStore } = await load();
    const { default: UserInfoCard } = await import('@/views/UserInfoCard/UserInfoCard.vue');
    const wrapper = mount(UserInfoCard, { global: { plugins: [ElementPlus] } });
    await settle();
    expect(wrapper.get('[data-testid="user-nickname"]').text()).toBe('小红');
    expect(wrapper.get('[data-testid="user-vip-row"]').text()).toBe('普通会员');
    expect(wrapper.get('[data-testid="user-browse-points"]').text()).toBe('4/150');
    expect(wrapper.get('[data-testid="user-download-points"]').text()).toBe('1/30');
    expect(wrapper.classes()).not.toContain('vip-user');

    // The periodic tick replaces the record too, but only a change from elsewhere
    // reloads the store.
    service.on('GET /vip/status', () => ok({ ...halfDayVip(), daily_view_count: 9 }));
    await advance(5000);
    expect(service.callsTo('GET /point/info')).toHaveLength(1);
    expect(wrapper.classes()).toContain('vip-user');
    expect(wrapper.get('[data-testid="user-vip-row"]').text()).toBe('VIP剩余1天');
    expect(wrapper.get('[data-testid="user-browse-points"]').text()).toBe('9/6000');

    userStore.user = { id: 1, nickname: '新名字' };
    await settle();
    expect(service.callsTo('GET /point/info')).toHaveLength(2);
    expect(service.callsTo('GET /vip/status')).toHaveLength(3);
    expect(wrapper.get('[data-testid="user-nickname"]').text()).toBe('新名字');

    wrapper.unmount();
    await advance(20000);
    expect(service.callsTo('GET /vip/status')).toHaveLength(3);
  });

  it('falls back to 普通用户 without a nickname', async () => {
    await load();
    const { default: UserInfoCard } = await import('@/views/UserInfoCard/UserInfoCard.vue');
    const wrapper = mount(UserInfoCard, { global: { plugins: [ElementPlus] } });
    await settle();
    expect(wrapper.get('[data-testid="user-nickname"]').text()).toBe('普通用户');
    expect(wrapper.get('[data-testid="user-vip-row"]').text()).toBe('未获取VIP信息');
    wrapper.unmount();
  });
});
