import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '@/core/api';
import type { Toasts } from '@/core/toast';
import type { PaperListData, PaperListParams } from '@/services/paper';
import {
  CatalogueController,
  type CatalogueDeps,
  type FolderNode,
} from '@/views/ExamManagement/catalogue';
import { PaperFlows, type FlowDeps } from '@/views/ExamManagement/paperFlows';
import { toRow, type CatalogueRow } from '@/views/ExamManagement/catalogueRules';
import { DownloadManager } from '@/services/downloads';

interface Pending {
  params: PaperListParams;
  resolve: (result: ApiResult<PaperListData>) => void;
}

const NO_POINTS = {
  allowed: false,
  message: 'x',
  remainingPoints: 0,
  reason: 'insufficient_points',
};

const PDF_URL = `http://127.0.0.1:8787/static/${encodeURIComponent('初中全科')}/${encodeURIComponent('数学')}/a.PDF`;

const TREE: FolderNode[] = [
  {
    id: 1,
    folder_name: '初中全科',
    folder_path: '初中全科',
    children: [
      {
        id: 2,
        folder_name: '数学',
        folder_path: '初中全科/数学',
        children: [{ id: 4, folder_name: '七年级', folder_path: '初中全科/数学/七年级' }],
      },
      { id: 3, folder_name: '物理', folder_path: '初中全科/物理', children: [] },
    ],
  },
];

function page(n: number, from = 1, total = n): ApiResult<PaperListData> {
  const list = Array.from({ length: n }, (_, i) => ({
    id: from + i,
    file_name: `p${from + i}.pdf`,
    file_path: 'f',
    file_style: 'pdf',
  }));
  return { success: true, data: { list, total } };
}

function recorder(): { toasts: Toasts; shown: string[] } {
  const shown: string[] = [];
  const toasts = {} as Toasts;
  for (const kind of ['success', 'error', 'warning', 'info'] as const) {
    toasts[kind] = (text: string) => void shown.push(`${kind}:${text}`);
  }
  return { toasts, shown };
}

let pending: Pending[];
let shown: string[];
let area: { scrollTop: number; scrollHeight: number; clientHeight: number };
let tree: ApiResult<unknown>;
let clock: number;

function controller(more: Partial<CatalogueDeps> = {}): CatalogueController {
  const r = recorder();
  shown = r.shown;
  return new CatalogueController({
    paperApi: {
      getPaperList: (params = {}) =>
        new Promise((resolve) => pending.push({ params: { ...params }, resolve })),
    },
    getFolderTree: () => Promise.resolve(tree),
    getUserQRCodes: () => Promise.resolve({ qrcode_browse: 'b64b', qrcode_download: 'b64d' }),
    toasts: r.toasts,
    nextTick: () => Promise.resolve(),
    tableArea: () => area as unknown as HTMLElement,
    now: () => clock,
    ...more,
  });
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const names = (c: CatalogueController) => c.fileList.value.map((r) => r.name);

beforeEach(() => {
  vi.useFakeTimers();
  pending = [];
  clock = 100_000;
  tree = { success: true, data: TREE };
  area = { scrollTop: 5000, scrollHeight: 5400, clientHeight: 400 };
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

afterEach(() => vi.useRealTimers());

describe('opening the page', () => {
  it('opens two tree levels and lists the whole catalogue from page 1', async () => {
    const c = controller();
    const opened = c.open({});
    await settle();
    expect(c.state.expandedKeys).toEqual(['1', '2', '3']);
    expect(pending.map((p) => p.params)).toEqual([{ page: 1, page_size: 100 }]);
    pending[0].resolve(page(100, 1, 250));
    await opened;
    expect(c.fileList.value).toHaveLength(100);
    expect(c.state.pagination).toMatchObject({ total: 250, hasMore: true, loading: false });
  });

  it.each([
    [{ data: { tree: TREE } }, ['1', '2', '3']],
    [{ data: { folders: TREE } }, ['1', '2', '3']],
    [{ data: { nodes: TREE } }, []],
  ])('accepts the tree shapes (%#)', async (reply, keys) => {
    tree = { success: true, ...reply };
    const c = controller();
    void c.open({});
    await settle();
    expect(c.state.expandedKeys).toEqual(keys);
  });

  it('a failed tree with folderName warns and lists everything', async () => {
    tree = { success: false, message: '' };
    const c = controller();
    void c.open({ folderName: '数学' });
    await settle();
    expect(shown).toEqual([
      'error:加载目录树失败: 未知错误',
      'warning:文件树数据加载失败，无法定位到指定分类',
    ]);
    expect(pending[0].params).toEqual({ page: 1, page_size: 100 });
  });

  it('folderName locates the second-level folder and highlights it', async () => {
    const c = controller();
    void c.open({ folderName: '数学', category: '数学' });
    await settle();
    expect(c.state.currentKey).toBe('2');
    expect(c.state.currentPath).toBe('数学');
    expect(pending[0].params).toEqual({ page: 1, page_size: 100, file_path: '初中全科/数学' });
    expect(shown).toContain('success:已定位到分类: 数学');
  });

  it('an unknown folderName warns and lists the current folder', async () => {
    const c = controller();
    void c.open({ folderName: '七年级' }); // third level: not searched
    await settle();
    expect(shown).toContain('warning:未找到分类: 七年级，请检查分类名称是否正确');
    expect(pending[0].params).toEqual({ page: 1, page_size: 100 });
  });

  it('quick access searches first and locates the folder when nothing matched', async () => {
    const c = controller();
    const opened = c.open({ quickAccess: 'true', category: '物理' });
    await settle();
    expect(shown).toContain('success:正在搜索 "物理" 相关试卷');
    expect(pending[0].params).toEqual({ page: 1, page_size: 100, keyword: '物理' });
    pending[0].resolve({ success: true, data: [] });
    await settle();
    expect(pending[1].params).toEqual({
      page: 1,
      page_size: 100,
      file_path: '初中全科/物理',
      keyword: '物理',
    });
    expect(c.state.currentKey).toBe('3');
    expect(c.state.expandedKeys).toContain('1');
    pending[1].resolve(page(3));
    await opened;
    expect(c.state.searchKeyword).toBe('物理');
    expect(c.fileList.value).toHaveLength(3);
  });
});

describe('page loads', () => {
  async function opened(more: Partial<CatalogueDeps> = {}): Promise<CatalogueController> {
    const c = controller(more);
    void c.open({});
    await settle();
    pending.shift()!.resolve(page(100, 1, 250));
    await settle();
    return c;
  }

  it('scrolling to the bottom pages through 250 rows: 100, 100, 50', async () => {
    const c = await opened();
    c.onTableScroll(area);
    await settle();
    expect(area.scrollTop).toBe(4860);
    expect(pending[0].params.page).toBe(2);
    pending.shift()!.resolve(page(100, 101, 250));
    await settle();
    clock += 1500;
    c.onTableScroll({ ...area, scrollTop: 5000 });
    await settle();
    pending.shift()!.resolve(page(50, 201, 250));
    await settle();
    expect(c.fileList.value).toHaveLength(250);
    expect(c.state.pagination.hasMore).toBe(false);
    // Everything loaded: the area still moves back up, but nothing is requested.
    clock += 1500;
    area.scrollTop = 5000;
    c.onTableScroll(area);
    await settle();
    expect(area.scrollTop).toBe(4860);
    expect(pending).toHaveLength(0);
  });

  it('the scroll trigger fires at most once per 1500 ms and only near the bottom', async () => {
    const c = await opened();
    c.onTableScroll({ ...area, scrollTop: 4989 }); // 11 px above the bottom
    await settle();
    expect(pending).toHaveLength(0);
    c.onTableScroll({ ...area, scrollTop: 4990 });
    await settle();
    expect(pending).toHaveLength(1);
    pending.shift()!.resolve(page(100, 101, 250));
    await settle();
    clock += 1499;
    c.onTableScroll({ ...area, scrollTop: 5000 });
    await settle();
    expect(pending).toHaveLength(0);
  });

  it('the keyboard at the last row loads the next page under the scroll gate', async () => {
    const c = await opened();
    c.reachedEnd();
    await settle();
    // The current row stays in view: the area is not moved back up.
    expect(area.scrollTop).toBe(5000);
    expect(pending.map((p) => p.params.page)).toEqual([2]);
    pending.shift()!.resolve(page(100, 101, 250));
    await settle();
    // Neither the keyboard nor scrolling triggers again within 1500 ms of the last trigger.
    clock += 1499;
    c.reachedEnd();
    c.onTableScroll(area);
    await settle();
    expect(pending).toHaveLength(0);
    clock += 1;
    c.reachedEnd();
    c.reachedEnd();
    await settle();
    expect(pending.map((p) => p.params.page)).toEqual([3]);
    pending.shift()!.resolve(page(50, 201, 250));
    await settle();
    clock += 1500;
    c.reachedEnd(); // everything loaded: nothing more is asked for
    await settle();
    expect(pending).toHaveLength(0);
    expect(c.fileList.value).toHaveLength(250);
  });

  it('an appended page goes in as the next frame starts; one dropped meanwhile never does', async () => {
    const frames: (() => void)[] = [];
    const frameStart = () => new Promise<void>((resolve) => frames.push(resolve));
    // The first page goes in at once: only appended pages wait for a frame.
    const c = await opened({ frameStart });
    expect(c.fileList.value).toHaveLength(100);
    expect(frames).toHaveLength(0);
    c.onTableScroll(area);
    await settle();
    pending.shift()!.resolve(page(100, 101, 250));
    await settle();
    expect(c.fileList.value).toHaveLength(100);
    expect(c.state.pagination.loading).toBe(true);
    frames.shift()!();
    await settle();
    expect(c.fileList.value).toHaveLength(200);
    expect(c.state.pagination.loading).toBe(false);
    // A folder picked between the answer and the frame: the old folder's page is dropped.
    clock += 1500;
    c.onTableScroll({ ...area, scrollTop: 5000 });
    await settle();
    pending.shift()!.resolve(page(50, 201, 250));
    await settle();
    void c.selectFolder(TREE[0].children![1]);
    frames.shift()!();
    await settle();
    expect(names(c)).not.toContain('p201.pdf');
    expect(pending[0].params).toMatchObject({ page: 1, file_path: '初中全科/物理' });
  });

  it('search: the list empties at once, one trimmed request after 500 ms', async () => {
    const c = await opened();
    c.onSearchInput(' 期');
    c.onSearchInput(' 期中 ');
    expect(c.fileList.value).toEqual([]);
    await vi.advanceTimersByTimeAsync(499);
    expect(pending).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(pending[0].params).toEqual({ page: 1, page_size: 100, keyword: '期中' });
  });

  it('a folder picked while a page loads is listed once that answer is dropped', async () => {
    const c = await opened();
    c.onTableScroll(area); // page 2 in flight
    await settle();
    void c.selectFolder(TREE[0].children![0]);
    void c.selectFolder(TREE[0].children![1]);
    await settle();
    expect(pending).toHaveLength(1); // nothing else sent while one is in flight
    pending.shift()!.resolve(page(100, 101, 250));
    await settle();
    expect(c.fileList.value).toEqual([]); // the old folder's page never shows
    expect(pending[0].params).toEqual({ page: 1, page_size: 100, file_path: '初中全科/物理' });
    pending.shift()!.resolve(page(2, 900));
    await settle();
    expect(names(c)).toEqual(['p900.pdf', 'p901.pdf']);
  });

  it('a search typed while the first page loads wins over it', async () => {
    const c = controller();
    void c.open({});
    await settle();
    c.onSearchInput('p7');
    await vi.advanceTimersByTimeAsync(500);
    pending.shift()!.resolve(page(100, 1, 250));
    await settle();
    expect(c.fileList.value).toEqual([]);
    expect(pending[0].params).toEqual({ page: 1, page_size: 100, keyword: 'p7' });
    pending.shift()!.resolve(page(1, 7));
    await settle();
    expect(names(c)).toEqual(['p7.pdf']);
  });

  it.each([
    ['a failed answer', () => ({ success: false, message: '' }), '加载试卷列表失败: 未知错误'],
    ['an exception', () => Promise.reject(new Error('boom')), '加载试卷列表失败: boom'],
  ])('%s empties the list and stops paging', async (_name, reply, text) => {
    const c = await opened();
    c.onSearchInput('x');
    await vi.advanceTimersByTimeAsync(500);
    const p = pending.shift()!;
    p.resolve(reply() as never);
    await settle();
    expect(shown.at(-1)).toBe(`error:${text}`);
    expect(c.fileList.value).toEqual([]);
    expect(c.state.pagination).toMatchObject({ hasMore: false, loading: false });
  });

  it('an empty first page says so; leaving cancels the search timer', async () => {
    const c = await opened();
    c.onSearchInput('zzz');
    await vi.advanceTimersByTimeAsync(500);
    pending.shift()!.resolve({ success: true, data: [] });
    await settle();
    expect(shown.at(-1)).toBe('info:目录中暂无试卷');
    c.onSearchInput('again');
    c.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(pending).toHaveLength(0);
  });
});

describe('opening and downloading rows', () => {
  let deps: FlowDeps;
  let flows: PaperFlows;
  let c: CatalogueController;
  let permission: Record<string, unknown>;
  let calls: string[];
  let points: number;
  let fetchFile: (url: string) => Promise<Response>;

  const pdf: CatalogueRow = toRow({
    id: 7,
    file_name: 'a.PDF',
    file_path: '初中全科/数学',
    file_style: 'pdf',
  });
  const txt: CatalogueRow = toRow({ id: 8, file_name: 'b.txt', file_path: 'x', file_style: 'txt' });

  beforeEach(() => {
    c = controller();
    c.fileList.value = [pdf, txt];
    calls = [];
    points = 0;
    permission = { allowed: true, message: '权限验证通过', remainingPoints: 1 };
    fetchFile = async (url) => {
      calls.push(`fetch:${url}`);
      return new Response('bytes');
    };
    const downloads = new DownloadManager({
      fetchFile: (url) => fetchFile(url),
      handOver: (_blob, name) => {
        calls.push(`save:${name}`);
        return () => undefined;
      },
      host: null,
      storage: { getItem: () => null, setItem: () => undefined },
      now: () => Date.now(),
      toasts: recorder().toasts,
      chargeDownload: async () => true,
      newEntry: () => `d${calls.length}`,
    });
    deps = {
      paperApi: {
        checkPointsPermission: async (action) => {
          calls.push(`check:${action}`);
          return permission as never;
        },
        incrementPreviewClick: async (id) => {
          calls.push(`click:${id}`);
          return { success: false };
        },
        downloadPaper: async (id, name) => {
          calls.push(`downloadPaper:${id}:${name}`);
          return { success: true, message: '下载成功' };
        },
      },
      consumePoints: async (type, n, description, related) => {
        calls.push(`consume:${type}:${n}:${description}:${related}`);
        return { success: true };
      },
      getUserPointsInfo: async () => {
        calls.push('points');
        return { success: true, data: { browse_points: 0, download_points: points } };
      },
      startDownload: (paper, chargedAt) => downloads.start(paper, chargedAt),
      confirmDownload: async () => true,
      navigate: (path) => void calls.push(`go:${path}`),
      toasts: recorder().toasts,
    };
    const r = recorder();
    shown = r.shown;
    deps.toasts = r.toasts;
    flows = new PaperFlows(c, deps);
  });

  afterEach(() => flows.dispose());

  it('an allowed preview counts the click, charges one point and opens a fresh viewer', async () => {
    await flows.openRow(pdf);
    expect(calls).toEqual(['check:view', 'click:7', 'consume:browse:1:预览试卷:7']);
    expect(flows.state).toMatchObject({
      viewerDialogVisible: true,
      viewerInitialUrl: PDF_URL,
      viewerInitialName: 'a.PDF',
      viewerShowQRCode: false,
      viewerQRCodeType: 'browse',
      viewerKey: 1,
    });
    flows.closeViewer();
    flows.viewerClosed();
    await flows.openRow(pdf);
    expect(flows.state.viewerKey).toBe(2);
  });

  it('a preview refused for points opens the viewer with its QR code, charging nothing', async () => {
    permission = NO_POINTS;
    await flows.openRow(pdf);
    expect(calls).toEqual(['check:view']);
    expect(flows.state).toMatchObject({ viewerDialogVisible: true, viewerShowQRCode: true });
  });

  it('a preview whose charge fails shows the message and opens nothing', async () => {
    deps.consumePoints = async () => ({ success: false, message: '点数不足' });
    await flows.openRow(pdf);
    expect(shown).toEqual(['error:点数不足']);
    expect(flows.state.viewerDialogVisible).toBe(false);
  });

  it('no session goes to the login page', async () => {
    permission = { allowed: false, message: 'x', needLogin: true };
    await flows.openRow(pdf);
    await flows.downloadSingle(pdf);
    expect(calls.filter((x) => x.startsWith('go:'))).toEqual(['go:/login', 'go:/login']);
  });

  it('another file asks first; cancelling does nothing, confirming downloads', async () => {
    deps.confirmDownload = async () => false;
    await flows.openRow(txt);
    expect(calls).toEqual([]);
    deps.confirmDownload = async () => true;
    await flows.openRow(txt);
    expect(calls).toEqual(['check:download', 'downloadPaper:8:b.txt']);
    expect(shown).toEqual(['info:开始下载试卷: b.txt', 'success:试卷 b.txt 下载完成']);
  });

  it('the download button charges, fetches the static file and counts the download', async () => {
    await flows.downloadSingle(pdf);
    expect(calls).toEqual([
      'check:download',
      'consume:download:1:下载试卷:7',
      `fetch:${PDF_URL}`,
      'save:a.PDF',
    ]);
    expect(c.fileList.value[0].downloadCount).toBe(1);
    expect(shown).toEqual(['success:试卷 a.PDF 下载开始']);
  });

  it.each([
    ['a folder', { ...pdf, type: 'folder' }, 'warning:无法下载文件夹'],
    ['no path', { ...pdf, file_path: '' }, 'error:下载失败：试卷 a.PDF 缺少文件路径信息'],
  ])('the download button refuses %s', async (_name, row, toast) => {
    await flows.downloadSingle(row);
    expect(shown).toEqual([toast]);
    expect(calls.some((x) => x.startsWith('consume'))).toBe(false);
  });

  it('a failed file request saves nothing', async () => {
    fetchFile = async () => new Response('', { status: 404 });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await flows.downloadSingle(pdf);
    expect(shown).toEqual(['error:下载试卷失败: 下载失败: 404']);
    expect(c.fileList.value[0].downloadCount).toBe(0);
  });

  it('no download points: the QR dialog polls until a point arrives, then downloads', async () => {
    permission = NO_POINTS;
    await flows.downloadSingle(pdf);
    expect(flows.state).toMatchObject({ showDownloadQRCode: true, pendingDownloadFile: pdf });
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls.filter((x) => x === 'points')).toHaveLength(1);
    points = 1;
    permission = { allowed: true, message: 'ok', remainingPoints: 1 };
    await vi.advanceTimersByTimeAsync(5000);
    expect(flows.state).toMatchObject({ showDownloadQRCode: false, pendingDownloadFile: null });
    expect(calls).toContain('save:a.PDF');
    expect(shown.at(-1)).toBe('success:点数充足，正在为您开始下载');
    await vi.advanceTimersByTimeAsync(20_000);
    expect(calls.filter((x) => x === 'points')).toHaveLength(2);
  });

  it.each([
    ['closing the dialog', (f: PaperFlows) => f.downloadQRCodeClosed(), []],
    ['choosing the package page', (f: PaperFlows) => f.subscribeInstead(), ['go:/package']],
  ])('%s stops the poll and forgets the row', async (_name, close, nav) => {
    permission = NO_POINTS;
    await flows.downloadSingle(pdf);
    close(flows);
    points = 1;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(calls.filter((x) => x === 'points')).toEqual([]);
    expect(calls.filter((x) => x.startsWith('go:'))).toEqual(nav);
    expect(flows.state).toMatchObject({ showDownloadQRCode: false, pendingDownloadFile: null });
  });
});
