import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '@/core/api';
import type { VipStatus } from '@/services/vip';
import type { ViewerProps, ViewerQuery } from '@/views/DocumentViewer/documentSource';
import {
  DocumentViewerController,
  waitForElement,
  type ViewerDeps,
} from '@/views/DocumentViewer/viewerController';
import { PointsOverlayController, type OverlayDeps } from '@/views/DocumentViewer/pointsOverlay';
import { API, FILES, noProps } from '@/tests/support/viewerFixtures';

const PDF_BYTES = '%PDF-1.7 test';
const DOCX_BYTES = 'PK\u0003\u0004' + 'w'.repeat(300);

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

function paper(name: string, id = 7): Response {
  return Response.json({ code: 0, data: { id, file_name: name, file_path: '数学' } });
}

/** A fetch answering by URL; unknown URLs fail at the network. */
function fakeFetch(routes: Record<string, () => Response | Promise<Response>>) {
  return vi.fn(async (url: string) => {
    const route = routes[url];
    if (!route) throw new TypeError('Failed to fetch');
    return route();
  });
}

function viewer(
  fetch: ViewerDeps['fetch'],
  props: Partial<ViewerProps> = {},
  query: ViewerQuery = {},
  extra: Partial<ViewerDeps> = {},
) {
  const sheet = document.createElement('div');
  const deps: ViewerDeps = {
    fetch,
    toasts: { success: vi.fn(), error: vi.fn() },
    waitForSheet: async () => sheet,
    renderDocx: async (_blob, into) => {
      into.innerHTML = '<section class="docx-preview">rendered</section>';
    },
    back: vi.fn(),
    emitClose: vi.fn(),
    ...extra,
  };
  const controller = new DocumentViewerController({ ...noProps, ...props }, () => query, deps);
  return { controller, deps, sheet, state: controller.state };
}

const pdfStatic = `${FILES}/%E6%95%B0%E5%AD%A6/a.pdf`;
const pdfView = `${API}/file/view?filePath=%E6%95%B0%E5%AD%A6%2Fa.pdf`;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
});

describe('loading a PDF', () => {
  it('fetches the static URL of a paper, then its file view URL once on an error status', async () => {
    const fetch = fakeFetch({
      [`${API}/paper/7`]: () => paper('a.pdf'),
      [pdfStatic]: () => new Response('', { status: 404 }),
      [pdfView]: () => new Response('', { status: 410 }),
    });
    const { controller, state } = viewer(fetch, {}, { id: '7' });
    await controller.loadDocument();
    expect(fetch.mock.calls.map((c) => c[0])).toEqual([`${API}/paper/7`, pdfStatic, pdfView]);
    expect(state).toMatchObject({ pdfError: true, pdfErrorMessage: 'HTTP 410', paperId: '7' });
  });

  it('keeps the bytes when the fallback answers', async () => {
    const fetch = fakeFetch({
      [`${API}/paper/7`]: () => paper('a.pdf'),
      [pdfStatic]: () => new Response('', { status: 404 }),
      [pdfView]: () => new Response(PDF_BYTES, { headers: { 'Content-Type': 'application/pdf' } }),
    });
    const { controller, state } = viewer(fetch, {}, { id: '7' });
    await controller.loadDocument();
    expect(new TextDecoder().decode(state.pdfSource!)).toBe(PDF_BYTES);
    expect(state).toMatchObject({ documentType: 'pdf', pdfLoading: false, loading: false });
  });

  it('does not try the fallback after a network failure', async () => {
    const fetch = fakeFetch({ [`${API}/paper/7`]: () => paper('a.pdf') });
    const { controller, state } = viewer(fetch, {}, { id: '7' });
    await controller.loadDocument();
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(state.pdfErrorMessage).toBe('Failed to fetch');
  });

  it('embedded with a complete URL: no fallback, the status is shown', async () => {
    const url = `${FILES}/x/a.pdf`;
    const fetch = fakeFetch({ [url]: () => new Response('', { status: 404 }) });
    const { controller, state } = viewer(fetch, {
      embedded: true,
      initialUrl: url,
      initialName: 'a.PDF',
    });
    await controller.loadDocument();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(state).toMatchObject({ documentType: 'pdf', pdfErrorMessage: 'HTTP 404', paperId: '' });
  });

  it('refuses a relative URL before fetching', async () => {
    const fetch = fakeFetch({});
    const { controller, state } = viewer(fetch, { initialUrl: '/a.pdf', initialName: 'a.pdf' });
    await controller.loadDocument();
    expect(fetch).not.toHaveBeenCalled();
    expect(state.pdfErrorMessage).toBe('PDF文档URL格式无效');
  });
});

describe('other types', () => {
  it('a paper record of another type ends in the error pane', async () => {
    const fetch = fakeFetch({ [`${API}/paper/7`]: () => paper('a.txt') });
    const { controller, state } = viewer(fetch, {}, { id: '7' });
    await controller.loadDocument();
    expect(state).toMatchObject({
      loading: false,
      error: true,
      errorMessage: '不支持的文件格式: TXT。仅支持 PDF、DOCX、DOC 格式',
    });
  });

  it('an embedded file of another type shows the unsupported pane', async () => {
    const { controller, state } = viewer(fakeFetch({}), {
      initialUrl: 'https://x/a.txt',
      initialName: 'a.txt',
    });
    await controller.loadDocument();
    expect(state).toMatchObject({ documentType: 'unsupported', error: false, loading: false });
  });

  it('a DOC file is refused without a request for it', async () => {
    const fetch = fakeFetch({ [`${API}/paper/7`]: () => paper('a.doc') });
    const { controller, state, deps } = viewer(fetch, {}, { id: '7' });
    await controller.loadDocument();
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(state).toMatchObject({ documentType: 'docx', docxError: true });
    expect(state.docxErrorMessage).toContain('DOC文件格式不支持在线预览');
    expect(deps.toasts.error).toHaveBeenCalledWith(`文档加载失败: ${state.docxErrorMessage}`);
  });

  it('a DOCX is rendered into the sheet with its toast', async () => {
    const url = `${FILES}/%E6%95%B0%E5%AD%A6/a.docx`;
    const fetch = fakeFetch({
      [`${API}/paper/7`]: () => paper('a.docx'),
      [url]: () => new Response(DOCX_BYTES),
    });
    const { controller, sheet, deps } = viewer(fetch, {}, { id: '7' });
    await controller.loadDocument();
    expect(sheet.querySelector('.docx-preview')?.textContent).toBe('rendered');
    expect(deps.toasts.success).toHaveBeenCalledWith('DOCX文档加载完成');
  });

  it('a sheet that never appears fails with the page text', async () => {
    const url = 'https://x/a.docx';
    const fetch = fakeFetch({ [url]: () => new Response(DOCX_BYTES) });
    const { controller, state } = viewer(
      fetch,
      { initialUrl: url, initialName: 'a.docx' },
      {},
      { waitForSheet: async () => null },
    );
    await controller.loadDocument();
    expect(state.docxErrorMessage).toBe('页面渲染异常，请刷新页面重试');
  });

  it('back emits close when embedded and goes back in the history otherwise', () => {
    const embedded = viewer(fakeFetch({}), { embedded: true });
    embedded.controller.goBack();
    expect(embedded.deps.emitClose).toHaveBeenCalledOnce();
    const routed = viewer(fakeFetch({}));
    routed.controller.goBack();
    expect(routed.deps.back).toHaveBeenCalledOnce();
  });
});

describe('the pictures of a DOCX sheet', () => {
  // jsdom has no object URLs: the test supplies the revoking end.
  const revoke = vi.fn<(url: string) => void>();
  beforeEach(() => {
    revoke.mockReset();
    Object.defineProperty(URL, 'revokeObjectURL', { value: revoke, configurable: true });
  });
  afterEach(() => {
    Reflect.deleteProperty(URL, 'revokeObjectURL');
  });

  // Each render makes two pictures and a bullet picture in a style sheet, as docx-preview does.
  function picturesRenderer() {
    let made = 0;
    return async (_blob: Blob, into: HTMLElement) => {
      const url = () => `blob:http://app/${++made}`;
      into.innerHTML =
        `<style>.b:before{background:url(${url()})}</style>` +
        `<img src="${url()}"><p><img src="${url()}"></p>`;
    };
  }

  it('are given back when the document changes, when it is reloaded and when the viewer closes', async () => {
    const url = 'https://x/a.docx';
    const fetch = vi.fn(async () => new Response(DOCX_BYTES));
    const { controller } = viewer(
      fetch,
      { initialUrl: url, initialName: 'a.docx' },
      {},
      { renderDocx: picturesRenderer() },
    );
    await controller.loadDocument();
    expect(revoke).not.toHaveBeenCalled();
    await controller.loadDocx();
    expect(revoke.mock.calls.map((c) => c[0]).sort()).toEqual(
      ['blob:http://app/1', 'blob:http://app/2', 'blob:http://app/3'].sort(),
    );
    await controller.loadDocument();
    expect(revoke).toHaveBeenCalledTimes(6);
    controller.dispose();
    expect(revoke).toHaveBeenCalledTimes(9);
    expect(new Set(revoke.mock.calls.map((c) => c[0])).size).toBe(9);
  });

  it('of a superseded render are given back at once and never shown', async () => {
    const slow = deferred<void>();
    const pictures = picturesRenderer();
    let renders = 0;
    const { controller, sheet } = viewer(
      vi.fn(async () => new Response(DOCX_BYTES)),
      { initialUrl: 'https://x/a.docx', initialName: 'a.docx' },
      {},
      {
        renderDocx: async (blob, into) => {
          if (++renders === 1) await slow.promise;
          await pictures(blob, into);
        },
      },
    );
    const first = controller.loadDocument();
    await vi.waitFor(() => expect(renders).toBe(1));
    await controller.reloadByType();
    slow.resolve();
    await first;
    // The reload's pictures (1–3) stay with the sheet; the late first render's (4–6) go.
    expect(revoke.mock.calls.map((c) => c[0]).sort()).toEqual(
      ['blob:http://app/4', 'blob:http://app/5', 'blob:http://app/6'].sort(),
    );
    expect(sheet.innerHTML).toContain('blob:http://app/1');
  });
});

describe('only the latest load updates the panes', () => {
  it('a first DOCX render that ends late leaves the sheet to the reload', async () => {
    const url = 'https://x/a.docx';
    const fetch = vi.fn(async () => new Response(DOCX_BYTES));
    const slowRender = deferred<void>();
    let renders = 0;
    const { controller, sheet, deps } = viewer(
      fetch,
      { initialUrl: url, initialName: 'a.docx' },
      {},
      {
        renderDocx: async (_blob, into) => {
          const mine = ++renders;
          if (mine === 1) await slowRender.promise;
          into.textContent = `render ${mine}`;
        },
      },
    );
    const first = controller.loadDocument();
    await vi.waitFor(() => expect(renders).toBe(1));
    await controller.reloadByType();
    expect(sheet.textContent).toBe('render 2');
    slowRender.resolve();
    await first;
    expect(sheet.textContent).toBe('render 2');
    expect(deps.toasts.success).toHaveBeenCalledOnce();
  });

  it('a stale PDF failure does not cover the bytes of the newer fetch', async () => {
    const url = 'https://x/a.pdf';
    const slow = deferred<Response>();
    let calls = 0;
    const fetch = vi.fn(async () => (++calls === 1 ? slow.promise : new Response(PDF_BYTES)));
    const { controller, state } = viewer(fetch, { initialUrl: url, initialName: 'a.pdf' });
    const first = controller.loadDocument();
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledOnce());
    await controller.reloadByType();
    slow.resolve(new Response('', { status: 500 }));
    await first;
    expect(state).toMatchObject({ pdfError: false, pdfLoading: false });
    expect(state.pdfSource).not.toBeNull();
  });
});

it('waits for the sheet at most 20 times, 50 ms apart', async () => {
  vi.useFakeTimers();
  try {
    const find = vi.fn((): HTMLElement | null => null);
    const waiting = waitForElement(find, async () => undefined);
    await vi.advanceTimersByTimeAsync(20 * 50);
    await expect(waiting).resolves.toBeNull();
    expect(find).toHaveBeenCalledTimes(20);
  } finally {
    vi.useRealTimers();
  }
});

describe('the points QR overlay', () => {
  afterEach(() => vi.useRealTimers());

  function overlay(status: () => Promise<VipStatus>, extra: Partial<OverlayDeps> = {}) {
    const deps: OverlayDeps = {
      getUserQRCodes: async () => ({ qrcode_browse: 'B64B', qrcode_download: 'B64D' }),
      getVipStatus: vi.fn(status),
      consumePoints: vi.fn(async (): Promise<ApiResult<unknown>> => ({ success: true })),
      toasts: { success: vi.fn(), error: vi.fn() },
      paperId: () => '42',
      embedded: false,
      reload: vi.fn(),
      navigate: vi.fn(),
      emitClose: vi.fn(),
      ...extra,
    };
    return { controller: new PointsOverlayController(deps), deps };
  }

  const withPoints = (n: number) => async () => ({ daily_view_count: n }) as VipStatus;

  it('checks first after 5 s and charges one point once, even when ticks overlap', async () => {
    vi.useFakeTimers();
    const slow = deferred<VipStatus>();
    const { controller, deps } = overlay(() => slow.promise);
    controller.setup(false, 'browse', { showQRCode: 'true' });
    expect(controller.state).toMatchObject({ showQRCode: true, qrCodeType: 'browse' });
    await vi.advanceTimersByTimeAsync(4999);
    expect(deps.getVipStatus).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.getVipStatus).toHaveBeenCalledOnce();
    // Two more ticks while the first check still waits for the service: both skipped.
    await vi.advanceTimersByTimeAsync(10_000);
    expect(deps.getVipStatus).toHaveBeenCalledOnce();
    slow.resolve({ daily_view_count: 1 } as VipStatus);
    await vi.advanceTimersByTimeAsync(0);
    expect(deps.consumePoints).toHaveBeenCalledExactlyOnceWith('browse', 1, '预览试卷', '42');
    expect(controller.state.showQRCode).toBe(false);
    expect(deps.toasts.success).toHaveBeenCalledWith('点数充足，已扣除1点并开启预览');
    expect(deps.reload).toHaveBeenCalledOnce();
    await vi.advanceTimersByTimeAsync(30_000);
    expect(deps.getVipStatus).toHaveBeenCalledOnce();
    expect(deps.consumePoints).toHaveBeenCalledOnce();
  });

  it('keeps polling after a refused charge and a failed status read', async () => {
    vi.useFakeTimers();
    let calls = 0;
    const { controller, deps } = overlay(async () => {
      if (++calls === 1) throw new Error('offline');
      return { daily_view_count: 1 } as VipStatus;
    });
    vi.mocked(deps.consumePoints).mockResolvedValueOnce({ success: false, message: '点数不足' });
    controller.setup(true, '', {});
    await vi.advanceTimersByTimeAsync(15_000);
    expect(deps.getVipStatus).toHaveBeenCalledTimes(3);
    expect(deps.consumePoints).toHaveBeenCalledTimes(2);
    expect(controller.charged).toBe(true);
    expect(controller.polling).toBe(false);
  });

  it('a download overlay shows its code and never polls', async () => {
    vi.useFakeTimers();
    const { controller, deps } = overlay(withPoints(5));
    controller.setup(true, 'download', { showQRCode: 'true', qrCodeType: 'browse' });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(controller.state.qrCodeType).toBe('download');
    expect(controller.state.userQRCodes.qrcode_download).toBe('B64D');
    expect(deps.getVipStatus).not.toHaveBeenCalled();
  });

  it('stays hidden without the query key and reports missing codes', async () => {
    const hidden = overlay(withPoints(1));
    hidden.controller.setup(false, 'browse', { showQRCode: '1' });
    expect(hidden.controller.state.showQRCode).toBe(false);

    const empty = overlay(withPoints(0), {
      getUserQRCodes: async () => ({ qrcode_browse: '', qrcode_download: 'x' }),
    });
    await empty.controller.loadQRCodes();
    expect(empty.deps.toasts.error).toHaveBeenCalledWith('获取二维码失败');
    const failing = overlay(withPoints(0), {
      getUserQRCodes: async () => Promise.reject(new Error('boom')),
    });
    await failing.controller.loadQRCodes();
    expect(failing.deps.toasts.error).toHaveBeenCalledWith('获取二维码错误: boom');
  });

  it.each([
    [false, 'close', '/exam', false],
    [true, 'close', null, true],
    [true, 'subscribe', '/package', false],
  ] as const)('embedded %s, %s → %s', async (embedded, action, path, closed) => {
    vi.useFakeTimers();
    const { controller, deps } = overlay(withPoints(1), { embedded });
    controller.setup(true, 'browse', {});
    controller[action]();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(controller.state.showQRCode).toBe(false);
    expect(deps.getVipStatus).not.toHaveBeenCalled();
    if (path) expect(deps.navigate).toHaveBeenCalledWith(path);
    else expect(deps.navigate).not.toHaveBeenCalled();
    expect(vi.mocked(deps.emitClose).mock.calls.length).toBe(closed ? 1 : 0);
  });
});
