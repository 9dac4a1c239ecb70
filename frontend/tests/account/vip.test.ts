import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeService, fail, ok, signIn } from './fakeService';
import VipService, { pointApi, type VipStatus } from '@/services/vip';

const DAY = 86_400_000;
const NOW = new Date('2024-06-01T12:00:00Z').getTime();

function at(offsetMs: number): string {
  return new Date(NOW + offsetMs).toISOString();
}

function vip(expire: string | null, isVip = true): VipStatus {
  return {
    is_vip: isVip,
    vip_expire_time: expire,
    daily_view_count: 0,
    daily_download_count: 0,
    daily_view_limit: 5,
    daily_download_limit: 3,
    remaining_views: 5,
    remaining_downloads: 3,
  };
}

const FALLBACK = vip(null, false);

let service: FakeService;

beforeEach(() => {
  localStorage.clear();
  service = new FakeService();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
});

describe('VipService requests', () => {
  it.each([
    ['getVipStatus', () => VipService.getVipStatus()],
    ['checkVipPermission', () => VipService.checkVipPermission('view')],
    ['getVipUsageStats', () => VipService.getVipUsageStats()],
    ['incrementUsage', () => VipService.incrementUsage('view')],
  ])('%s without a token rejects with 未登录 and sends nothing', async (_name, call) => {
    await expect(call()).rejects.toThrow('未登录');
    expect(service.calls).toHaveLength(0);
  });

  it('returns the status record exactly as the service sent it', async () => {
    signIn();
    const record = { ...vip(at(DAY)), extra_field: 'kept' };
    service.on('GET /vip/status', () => ok(record));
    await expect(VipService.getVipStatus()).resolves.toEqual(record);
    expect(service.calls[0].headers.authorization).toBe('Bearer header.e30.sig');
  });

  it.each([
    ['a business error', () => fail(500, '服务繁忙')],
    ['an error status', () => ({ status: 500, body: {} })],
    ['a network failure', () => ({ body: new TypeError('Failed to fetch') })],
    ['an envelope 401', () => fail(401, 'JWT过期或无效')],
  ])('falls back to a fresh ordinary record on %s', async (_name, reply) => {
    signIn();
    service.on('GET /vip/status', reply);
    const first = await VipService.getVipStatus();
    expect(first).toEqual(FALLBACK);
    expect(console.error).toHaveBeenCalledWith('获取VIP状态失败:', expect.any(Error));
    signIn(); // a 401 has ended the session
    const second = await VipService.getVipStatus();
    expect(second).not.toBe(first);
  });

  it('passes a refused permission check through unchanged', async () => {
    signIn();
    service.on('POST /vip/check-permission', () => fail(403, '无权限'));
    const result = await VipService.checkVipPermission('download');
    expect(result).toMatchObject({ success: false, message: '无权限', code: 403 });
    expect(service.calls[0].body).toEqual({ action: 'download' });
  });

  it('gives all-zero statistics and a failure record when usage calls fail', async () => {
    signIn();
    service.on('GET /vip/usage-stats', () => fail(500));
    service.on('POST /vip/increment-usage', () => fail(500, ''));
    await expect(VipService.getVipUsageStats()).resolves.toEqual({
      daily_view_count: 0,
      daily_download_count: 0,
      total_view_count: 0,
      total_download_count: 0,
    });
    expect(console.error).toHaveBeenCalledWith('获取VIP使用统计失败:', expect.any(Error));
    await expect(VipService.incrementUsage('view')).resolves.toEqual({
      success: false,
      message: '操作失败',
    });
    expect(service.callsTo('POST /vip/increment-usage')[0].body).toEqual({ action_type: 'view' });
  });
});

describe('VipService date rules', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
  });

  it.each([
    [null, 0, 'info'],
    [at(-1000), 0, 'info'],
    [at(0), 0, 'info'],
    [at(1), 1, 'warning'],
    [at(DAY), 1, 'warning'],
    [at(3 * DAY), 3, 'warning'],
    [at(3 * DAY + 1), 4, 'primary'],
    [at(7 * DAY), 7, 'primary'],
    [at(7 * DAY + 1), 8, 'success'],
  ])('expiry %s leaves %i days, tag %s', (expire, days, type) => {
    expect(VipService.getVipRemainingDays(expire)).toBe(days);
    const tag = VipService.getVipStatusTag(vip(expire));
    expect(tag.type).toBe(type);
    expect(tag.text).toBe(type === 'info' ? '普通用户' : `VIP (${days}天后到期)`);
  });

  it.each([
    ['no status', null, false],
    ['is_vip without expiry', vip(null), false],
    ['expiry a second ago', vip(at(-1000)), false],
    ['not flagged VIP', vip(at(DAY), false), false],
    ['flagged, expiry ahead', vip(at(1000)), true],
  ])('isVipUser: %s', (_name, status, expected) => {
    expect(VipService.isVipUser(status)).toBe(expected);
  });

  it('formats expiry times', () => {
    expect(VipService.formatVipExpireTime(null)).toBe('未开通');
    expect(VipService.formatVipExpireTime(at(0))).toBe('已过期');
    const local = new Date(2030, 2, 5, 9, 7).toISOString();
    expect(VipService.formatVipExpireTime(local)).toBe('2030/03/05 09:07');
    expect(VipService.formatVipExpireTime('not a date')).toBe('not a date');
  });

  it.each([
    [null, 'view', '0/0'],
    [{ ...vip(null), daily_view_count: 2, daily_view_limit: 0 }, 'view', '2/5'],
    [{ ...vip(null), daily_download_count: 1, daily_download_limit: 0 }, 'download', '1/3'],
    [{ ...vip(null), daily_view_count: 7, daily_view_limit: 200 }, 'view', '7/200'],
    [vip(null), 'other', '0/0'],
  ])('getUsageText(%j, %s) is %s', (status, kind, text) => {
    expect(VipService.getUsageText(status as VipStatus | null, kind)).toBe(text);
  });
});

describe('pointApi', () => {
  it('consumePoints defaults to one point, an empty description and related id', async () => {
    service.on('POST /point/consume', () => ok({ browse_points: 1, download_points: 0 }));
    await pointApi.consumePoints('browse');
    await pointApi.consumePoints('download', 1, '下载试卷', 42);
    expect(service.calls.map((c) => c.body)).toEqual([
      { point_type: 'browse', points: 1, description: '', related_id: '' },
      { point_type: 'download', points: 1, description: '下载试卷', related_id: '42' },
    ]);
  });
});

describe('pointStore', () => {
  async function freshStore() {
    vi.resetModules();
    return (await import('@/services/pointStore')).usePointStore();
  }

  it('setPoints keeps numbers only, with exactly two fields', async () => {
    const store = await freshStore();
    store.setPoints({ browse_points: '3' });
    expect(store.points).toEqual({ browse_points: 0, download_points: 0 });
    store.setPoints({ browse_points: 4, download_points: 2, extra: 1 } as never);
    expect(store.points).toEqual({ browse_points: 4, download_points: 2 });
    store.setPoints();
    expect(store.points).toEqual({ browse_points: 0, download_points: 0 });
  });

  it('initOnce with only the limits answered keeps the points and stops asking', async () => {
    const store = await freshStore();
    const limits = {
      normal: { view_max: 5, download_max: 1 },
      vip: { view_max: 200, download_max: 50 },
    };
    service.on('GET /point/info', () => fail(500));
    service.on('GET /point/rules/max', () => ok(limits));
    await store.initOnce();
    expect(store.limits).toEqual(limits);
    expect(store.points).toEqual({ browse_points: 0, download_points: 0 });
    expect(store.initialized).toBe(true);
    await store.initOnce();
    expect(service.calls).toHaveLength(2);
  });

  it('initOnce tries again after both requests failed', async () => {
    const store = await freshStore();
    await store.initOnce();
    expect(store.initialized).toBe(false);
    await store.initOnce();
    expect(service.calls).toHaveLength(4);
  });

  it('refreshAll marks the store initialised even when both requests fail', async () => {
    const store = await freshStore();
    service.on('GET /point/info', () => ok({ browse_points: 9, download_points: 3 }));
    await store.refreshAll();
    const before = store.limits;
    service.on('GET /point/info', () => fail(500));
    await store.refreshAll();
    expect(store.points).toEqual({ browse_points: 9, download_points: 3 });
    expect(store.limits).toBe(before);
    expect(store.initialized).toBe(true);
  });

  it('every accessor shares one state', async () => {
    vi.resetModules();
    const { usePointStore } = await import('@/services/pointStore');
    usePointStore().setPoints({ browse_points: 1, download_points: 2 });
    expect(usePointStore().points).toEqual({ browse_points: 1, download_points: 2 });
  });
});
