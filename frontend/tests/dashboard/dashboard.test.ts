import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '@/core/api';
import type { PointsPermission } from '@/services/paper';
import {
  DashboardController,
  boardStats,
  firstPapers,
  loadQuickCategories,
  quickCategories,
  sizeText,
  type DashboardDeps,
} from '@/views/Dashboard/dashboard';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('board statistics', () => {
  it.each([
    {
      why: 'numbers given as text; examCount as delivered',
      list: [
        { key: 'examCount', value: '1,234' },
        { key: 'classCount', value: '12' },
        { key: 'weekAddCount', value: '7' },
        { key: 'hotExamCount', value: '3' },
      ],
      stats: { totalPapers: '1,234', totalCategories: 12, recentPapers: 7, popularPapers: 3 },
    },
    {
      why: 'not a number, absent, empty',
      list: [
        { key: 'classCount', value: 'abc' },
        { key: 'examCount', value: '' },
      ],
      stats: { totalPapers: 0, totalCategories: 0, recentPapers: 0, popularPapers: 0 },
    },
    {
      why: 'keys with blanks, a later entry wins',
      list: [
        { key: ' classCount ', value: '4' },
        { key: 'classCount\t', value: '9' },
        { key: '  hotExamCount', value: 2 },
      ],
      stats: { totalPapers: 0, totalCategories: 9, recentPapers: 0, popularPapers: 2 },
    },
  ])('$why', ({ list, stats }) => {
    expect(boardStats(list)).toEqual(stats);
  });
});

describe('lists', () => {
  it('keeps a quick-access icon only when it is one of the eight', () => {
    const cards = quickCategories([
      { name: '数学', description: 'd', icon: 'Cpu', gradient: 'g' },
      { name: '语文', description: 'd', icon: 'Rocket', gradient: 'g' },
      { name: '英语' },
    ]);
    expect(cards.map((c) => c.icon)).toEqual(['Cpu', 'Lightning', 'Lightning']);
    expect(quickCategories({ list: [] })).toEqual([]);
  });

  it('logs a failed /categories and shows nothing', async () => {
    const get = vi.fn(async () => ({ success: false, message: '' }) as ApiResult<never>);
    await expect(loadQuickCategories(get)).resolves.toEqual([]);
    expect(console.error).toHaveBeenCalledWith('加载分类失败:', 'unknown');
  });

  it('shows the first ten papers and a size as delivered', () => {
    const list = Array.from({ length: 25 }, (_, i) => ({ id: i }));
    expect(firstPapers({ class: 'x', list }).map((p) => p.id)).toEqual([...Array(10).keys()]);
    expect(firstPapers({ class: 'x' })).toEqual([]);
    expect([sizeText('1.2MB'), sizeText(''), sizeText(undefined), sizeText(0)]).toEqual([
      '1.2MB',
      '-',
      '-',
      '0',
    ]);
  });
});

function dashboard(
  replies: Record<string, ApiResult<unknown>>,
  permission: PointsPermission = { allowed: true, message: '权限验证通过', remainingPoints: 3 },
  charge: ApiResult<unknown> | Error = { success: true },
) {
  const calls: string[] = [];
  const deps: DashboardDeps = {
    apiGet: vi.fn(async (endpoint: string) => {
      calls.push(endpoint);
      return (replies[endpoint] ?? { success: false, message: '' }) as ApiResult<never>;
    }) as DashboardDeps['apiGet'],
    paperApi: {
      checkPointsPermission: vi.fn(async () => permission),
      incrementPreviewClick: vi.fn(async () => Promise.reject(new Error('ignored'))),
    },
    consumePoints: vi.fn(async () => {
      if (charge instanceof Error) throw charge;
      return charge;
    }),
    navigate: vi.fn(),
    toasts: { success: vi.fn(), error: vi.fn() },
  };
  return { board: new DashboardController(deps), deps, calls };
}

const boardReply = {
  '/card/dashboard': { success: true, data: { class_list: [{ class: '数学', list: [] }] } },
  '/dict/by-type': { success: true, data: { list: [{ key: 'classCount', value: '9' }] } },
};

describe('loading the page', () => {
  it('loads the categories, then the statistics', async () => {
    const { board, calls, deps } = dashboard(boardReply);
    await board.loadDashboardData();
    expect(calls).toEqual(['/card/dashboard', '/dict/by-type']);
    expect(deps.apiGet).toHaveBeenLastCalledWith('/dict/by-type', { type: 'ExamBoard' });
    expect(board.state).toMatchObject({ loading: false, error: '', totalCategories: 9 });
    expect(board.state.dashboardData).toHaveLength(1);
  });

  it.each([
    [{ success: true, data: null }, 'Dashboard数据加载失败'],
    [{ success: false, message: '服务器错误: HTTP 500' }, '服务器错误: HTTP 500'],
    [{ success: false, message: '' }, 'Dashboard数据加载失败'],
  ])('a failed answer shows the error body: %j', async (reply, text) => {
    const { board, deps, calls } = dashboard({ '/card/dashboard': reply });
    await board.loadDashboardData();
    expect(board.state).toMatchObject({ loading: false, error: text });
    expect(deps.toasts.error).toHaveBeenCalledWith(text);
    expect(calls).toEqual(['/card/dashboard']);
  });

  it('a failed statistics read keeps the earlier numbers', async () => {
    const { board } = dashboard({ '/card/dashboard': boardReply['/card/dashboard'] });
    board.state.totalCategories = 9;
    await board.loadDashboardData();
    expect(board.state).toMatchObject({ error: '', totalCategories: 9 });
  });
});

describe('leaving the page', () => {
  it('a category opens the catalogue on its folder', () => {
    const { board, deps } = dashboard({});
    board.viewCategoryDetail({ class: '数学' });
    expect(deps.navigate).toHaveBeenCalledExactlyOnceWith({
      name: 'ExamManagement',
      query: { category: '数学', folderName: '数学' },
    });
  });

  it('a quick-access card goes to the search, with its toast', () => {
    const { board, deps } = dashboard({});
    board.handleQuickCardClick({ category: '物理', description: 'd' });
    expect(deps.navigate).toHaveBeenCalledWith({
      path: '/exam',
      query: { quickAccess: 'true', category: '物理' },
    });
    expect(deps.toasts.success).toHaveBeenCalledWith('正在跳转到 物理 分类');
  });

  it('an allowed paper is counted, charged and opened, whatever the count returns', async () => {
    const { board, deps } = dashboard({});
    await board.viewPaper({ id: 12, file_name: 'a.pdf' });
    expect(deps.paperApi.incrementPreviewClick).toHaveBeenCalledWith(12);
    expect(deps.consumePoints).toHaveBeenCalledWith('browse', 1, '预览试卷', 12);
    expect(deps.navigate).toHaveBeenCalledWith({ name: 'DocumentViewer', query: { id: '12' } });
  });

  it.each([
    {
      why: 'lack of points opens the viewer with the overlay, uncharged',
      permission: { allowed: false, message: 'm', reason: 'insufficient_points' as const },
      to: {
        name: 'DocumentViewer',
        query: { id: '12', showQRCode: 'true', qrCodeType: 'browse' },
      },
    },
    {
      why: 'no session goes to the login',
      permission: { allowed: false, message: 'm', needLogin: true as const },
      to: '/login',
    },
    { why: 'any other refusal stays', permission: { allowed: false, message: 'm' }, to: null },
  ])('$why', async ({ permission, to }) => {
    const { board, deps } = dashboard({}, permission);
    await board.viewPaper({ id: 12 });
    expect(deps.consumePoints).not.toHaveBeenCalled();
    expect(deps.paperApi.incrementPreviewClick).not.toHaveBeenCalled();
    if (to) expect(deps.navigate).toHaveBeenCalledExactlyOnceWith(to);
    else expect(deps.navigate).not.toHaveBeenCalled();
  });

  it.each([
    [{ success: false, message: '点数不足' }, '点数不足'],
    [{ success: false, message: '' }, '预览扣点失败'],
    [new Error(''), '预览扣点失败'],
  ])('a charge that fails stays on the page: %j', async (charge, text) => {
    const { board, deps } = dashboard({}, undefined, charge);
    await board.viewPaper({ id: 12 });
    expect(deps.toasts.error).toHaveBeenCalledWith(text);
    expect(deps.navigate).not.toHaveBeenCalled();
  });

  it('an unexpected failure shows "打开试卷失败"', async () => {
    const { board, deps } = dashboard({});
    vi.mocked(deps.paperApi.checkPointsPermission).mockRejectedValue(new Error('bug'));
    await board.viewPaper({ id: 12 });
    expect(deps.toasts.error).toHaveBeenCalledWith('打开试卷失败');
  });
});
