import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeService, fail, ok, signIn } from '@/tests/account/fakeService';
import { createPaperApi, type PaperApi } from '@/services/paper';
import VipService, { type VipStatus } from '@/services/vip';
import type { Toasts } from '@/core/toast';

interface Shown {
  kind: keyof Toasts;
  text: string;
}

function recorder(): { toasts: Toasts; shown: Shown[] } {
  const shown: Shown[] = [];
  const toasts = {} as Toasts;
  for (const kind of ['success', 'error', 'warning', 'info'] as const) {
    toasts[kind] = (text: string) => void shown.push({ kind, text });
  }
  return { toasts, shown };
}

function status(view: unknown, download: unknown): Record<string, unknown> {
  return { is_vip: false, daily_view_count: view, daily_download_count: download };
}

let service: FakeService;
let shown: Shown[];
let api: PaperApi;

beforeEach(() => {
  localStorage.clear();
  service = new FakeService();
  const r = recorder();
  shown = r.shown;
  api = createPaperApi({ toasts: r.toasts, getVipStatus: () => VipService.getVipStatus() });
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});

describe('getPaperList', () => {
  it('sends the params as query keys, leaving out empty ones, and logs both ends', async () => {
    signIn();
    service.on('GET /paper/list', () => ok({ list: [{ id: 1 }], total: 1 }));
    const params = { page: 2, page_size: 100, file_path: '', keyword: null };
    const result = await api.getPaperList(params);
    expect(result).toMatchObject({ success: true, data: { list: [{ id: 1 }], total: 1 } });
    const [call] = service.callsTo('GET /paper/list');
    expect(Object.fromEntries(call.query)).toEqual({ page: '2', page_size: '100' });
    expect(console.log).toHaveBeenCalledWith('📋 试卷API - 请求参数:', params);
    expect(console.log).toHaveBeenCalledWith('📋 试卷API - 响应结果:', result);
  });
});

describe('checkPointsPermission', () => {
  it.each(['view', 'download'])(
    'without a token refuses %s, asks for login, sends nothing',
    async (action) => {
      const word = action === 'view' ? '预览' : '下载';
      const result = await api.checkPointsPermission(action);
      expect(result).toEqual({
        allowed: false,
        message: `请先登录后再进行${word}操作`,
        needLogin: true,
      });
      expect(shown).toEqual([{ kind: 'error', text: `请先登录后再进行${word}操作` }]);
      expect(service.calls).toHaveLength(0);
    },
  );

  it.each([
    // action, view points, download points, expected result, toast
    ['view', 3, 0, { allowed: true, message: '权限验证通过', remainingPoints: 3 }, null],
    ['download', 0, 2, { allowed: true, message: '权限验证通过', remainingPoints: 2 }, null],
    ['view', '4', 0, { allowed: true, message: '权限验证通过', remainingPoints: 4 }, null],
    [
      'view',
      0,
      5,
      {
        allowed: false,
        message: '今日预览点数已用完，剩余点数：0',
        remainingPoints: 0,
        reason: 'insufficient_points',
      },
      '今日预览点数已用完，剩余点数：0',
    ],
    [
      'download',
      5,
      undefined,
      {
        allowed: false,
        message: '今日下载点数已用完，剩余点数：0',
        remainingPoints: 0,
        reason: 'insufficient_points',
      },
      '今日下载点数已用完，剩余点数：0',
    ],
    [
      'print',
      9,
      9,
      {
        allowed: false,
        message: '今日下载点数已用完，剩余点数：0',
        remainingPoints: 0,
        reason: 'insufficient_points',
      },
      '今日下载点数已用完，剩余点数：0',
    ],
  ])('%s with %s/%s points left', async (action, view, download, expected, toast) => {
    signIn();
    service.on('GET /vip/status', () => ok(status(view, download)));
    expect(await api.checkPointsPermission(action)).toEqual(expected);
    expect(shown).toEqual(toast ? [{ kind: 'error', text: toast }] : []);
    // Nothing is cached: every check reads the status again.
    await api.checkPointsPermission(action);
    expect(service.callsTo('GET /vip/status')).toHaveLength(2);
  });

  it('a status request failing at the network refuses for lack of points', async () => {
    signIn();
    service.on('GET /vip/status', () => ({ body: new TypeError('Failed to fetch') }));
    const result = await api.checkPointsPermission('view');
    expect(result).toMatchObject({ allowed: false, reason: 'insufficient_points' });
    expect(shown).toEqual([{ kind: 'error', text: '今日预览点数已用完，剩余点数：0' }]);
  });

  it('a status call that throws refuses with the status message', async () => {
    signIn();
    const r = recorder();
    const failing = createPaperApi({
      toasts: r.toasts,
      getVipStatus: () => Promise.reject(new Error('boom')),
    });
    expect(await failing.checkPointsPermission('download')).toEqual({
      allowed: false,
      message: '获取用户状态失败，无法进行下载操作',
    });
    expect(r.shown).toEqual([{ kind: 'error', text: '获取用户状态失败，无法进行下载操作' }]);
    expect(console.error).toHaveBeenCalledWith('获取用户点数状态失败:', expect.any(Error));
  });

  it('an unexpected failure refuses with the generic message', async () => {
    signIn();
    const r = recorder();
    const odd = createPaperApi({
      toasts: r.toasts,
      getVipStatus: () => Promise.resolve(null as unknown as VipStatus),
    });
    // A null record reads as no points; a getter that throws is the unexpected case.
    expect(await odd.checkPointsPermission('view')).toMatchObject({ allowed: false });
    const throwing = createPaperApi({
      toasts: r.toasts,
      getVipStatus: () =>
        Promise.resolve(
          Object.defineProperty({}, 'daily_view_count', {
            get() {
              throw new Error('bad record');
            },
          }) as VipStatus,
        ),
    });
    expect(await throwing.checkPointsPermission('view')).toEqual({
      allowed: false,
      message: '权限验证失败，请稍后重试',
    });
    expect(r.shown.at(-1)).toEqual({ kind: 'error', text: '权限验证失败，请稍后重试' });
    expect(console.error).toHaveBeenCalledWith('点数权限检查失败:', expect.any(Error));
  });
});

describe('downloadPaper', () => {
  let saved: { href: string; download: string }[];

  beforeEach(() => {
    saved = [];
    URL.createObjectURL = vi.fn(() => 'blob:paper');
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      saved.push({ href: this.href, download: this.download });
    });
  });

  it.each([
    ['an empty id', ''],
    ['no id', undefined],
  ])('%s fails at once, before any request', async (_name, id) => {
    signIn();
    expect(await api.downloadPaper(id, 'a.pdf')).toEqual({
      success: false,
      message: '下载失败: 试卷ID不能为空',
      error: '试卷ID不能为空',
    });
    expect(service.calls).toHaveLength(0);
  });

  it('is refused by the check without fetching the file', async () => {
    signIn();
    service.on('GET /vip/status', () => ok(status(5, 0)));
    expect(await api.downloadPaper(7, 'a.pdf')).toEqual({
      success: false,
      message: '今日下载点数已用完，剩余点数：0',
      error: 'points_permission_denied',
    });
    expect(shown).toHaveLength(1);
    expect(service.callsTo('GET /paper/7/download')).toHaveLength(0);
  });

  it.each([
    ['the file name', 'a.pdf', 'a.pdf'],
    ['"paper_" + the id when the name is empty', '', 'paper_7'],
  ])('saves the file under %s', async (_name, fileName, expected) => {
    signIn();
    service.on('GET /vip/status', () => ok(status(0, 1)));
    service.on('GET /paper/7/download', () => ({ body: 'bytes', contentType: 'application/pdf' }));
    expect(await api.downloadPaper(7, fileName)).toEqual({ success: true, message: '下载成功' });
    expect(saved).toEqual([{ href: 'blob:paper', download: expected }]);
    const [call] = service.callsTo('GET /paper/7/download');
    expect(call.headers.authorization).toBe('Bearer header.e30.sig');
    expect(console.log).toHaveBeenCalledWith(`试卷下载开始: ID=7, 文件名=${fileName}`);
    expect(shown).toEqual([]);
  });

  it('a 404 saves nothing and returns the request layer wording, session kept', async () => {
    signIn();
    service.on('GET /vip/status', () => ok(status(0, 1)));
    const result = await api.downloadPaper(7, 'a.pdf');
    expect(result).toMatchObject({ success: false, error: '下载失败: 404 Not Found' });
    expect(result.message).toBe('下载失败: 404 Not Found');
    expect(saved).toEqual([]);
    service.on('GET /paper/7/download', () => ({ status: 401, body: {} }));
    expect(await api.downloadPaper(7, 'a.pdf')).toMatchObject({ success: false });
    expect(localStorage.getItem('auth_token')).toBe('header.e30.sig');
  });

  it('keeps an odd id inside its own path segment', async () => {
    signIn();
    service.on('GET /vip/status', () => ok(status(0, 1)));
    await api.downloadPaper('../user/profile', 'x.pdf');
    expect(service.calls.at(-1)?.path).toBe('/paper/..%2Fuser%2Fprofile/download');
  });
});

describe('incrementPreviewClick', () => {
  it('posts an empty object and logs success', async () => {
    signIn();
    service.on('POST /paper/12/increment-click', () => ok(null));
    expect(await api.incrementPreviewClick('12')).toMatchObject({ success: true });
    expect(service.calls[0].body).toEqual({});
    expect(console.log).toHaveBeenCalledWith('预览点击次数统计成功: ID=12');
  });

  it('an empty id fails without a request', async () => {
    expect(await api.incrementPreviewClick('')).toEqual({
      success: false,
      message: '预览统计失败: 试卷ID不能为空',
      error: '试卷ID不能为空',
    });
    expect(service.calls).toHaveLength(0);
  });

  it('passes a failed answer through without a toast', async () => {
    signIn();
    service.on('POST /paper/12/increment-click', () => fail(500, '统计失败'));
    expect(await api.incrementPreviewClick(12)).toMatchObject({
      success: false,
      message: '统计失败',
    });
    expect(shown).toEqual([]);
  });
});
