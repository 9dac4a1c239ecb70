import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  API_CONFIG,
  apiDelete,
  apiDownload,
  apiGet,
  apiPost,
  apiPut,
  fetchWithTimeout,
  getAuthHeaders,
  handleResponse,
  setUnauthorizedHandler,
  toApiError,
} from '@/core/api';

const BASE = API_CONFIG.BASE_URL;

function json(body: unknown, status = 200, statusText = 'OK'): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    statusText,
    headers: { 'content-type': 'application/json' },
  });
}

let fetchMock: ReturnType<typeof vi.fn>;
let unauthorized: ReturnType<typeof vi.fn>;

function lastRequest(): { url: string; init: RequestInit & { headers: Record<string, string> } } {
  const [url, init] = fetchMock.mock.calls.at(-1)!;
  return { url, init };
}

beforeEach(() => {
  localStorage.clear();
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  unauthorized = vi.fn();
  setUnauthorizedHandler(unauthorized);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
});

describe('building the request', () => {
  it('apiGet sends only the parameters with a value, in key order', async () => {
    fetchMock.mockResolvedValue(json({ code: 0, data: [] }));
    await apiGet('/paper/list', { a: null, b: undefined, c: '', d: 0, e: false, f: 'x y/中' });
    const { url, init } = lastRequest();
    expect(url).toBe(`${BASE}/paper/list?d=0&e=false&f=x+y%2F%E4%B8%AD`);
    expect(init.method).toBe('GET');
    expect(init.body).toBeUndefined();
  });

  it('apiGet without parameters adds no "?" and the endpoint is not normalised', async () => {
    fetchMock.mockResolvedValue(json({ code: 0 }));
    await apiGet('//vip/status');
    expect(lastRequest().url).toBe(`${BASE}//vip/status`);
  });

  it.each([
    ['POST', () => apiPost('/orders'), '{}'],
    ['POST', () => apiPost('/orders', { a: 1 }), '{"a":1}'],
    ['PUT', () => apiPut('/orders/1'), '{}'],
    ['PUT', () => apiPut('/orders/1', [1, 2]), '[1,2]'],
    ['DELETE', () => apiDelete('/orders/1'), undefined],
  ])('%s sends its JSON body %#', async (method, call, body) => {
    fetchMock.mockResolvedValue(json({ code: 0 }));
    await call();
    const { init } = lastRequest();
    expect(init.method).toBe(method);
    expect(init.body).toBe(body);
    expect(init.headers['Content-Type']).toBe('application/json');
  });

  it('the stored token replaces any Authorization header of the caller', async () => {
    localStorage.setItem('auth_token', 'stored-token');
    fetchMock.mockResolvedValue(json({ code: 0 }));
    await apiPost('/x', {}, { headers: { 'X-Trace': '1', authorization: 'Bearer other' } });
    expect(lastRequest().init.headers).toEqual({
      'Content-Type': 'application/json',
      'X-Trace': '1',
      Authorization: 'Bearer stored-token',
    });
  });

  it('without a stored token the caller headers pass unchanged', async () => {
    fetchMock.mockResolvedValue(json({ code: 0 }));
    await apiGet('/x', {}, { headers: new Headers({ Authorization: 'Bearer mine' }) });
    expect(lastRequest().init.headers).toEqual({
      'Content-Type': 'application/json',
      authorization: 'Bearer mine',
    });
    await apiGet('/x');
    expect(Object.keys(lastRequest().init.headers)).toEqual(['Content-Type']);
  });

  it('other fetch options of the caller apply over the defaults', async () => {
    fetchMock.mockResolvedValue(json({ code: 0 }));
    await apiPost('/x', { a: 1 }, { method: 'PATCH', credentials: 'include' });
    expect(lastRequest().init).toMatchObject({ method: 'PATCH', credentials: 'include' });
  });

  it('getAuthHeaders adds the bearer only when a token is stored', () => {
    expect(getAuthHeaders()).toEqual({});
    expect(getAuthHeaders({ A: 'b' })).toEqual({ A: 'b' });
    localStorage.setItem('auth_token', 't');
    expect(getAuthHeaders({ A: 'b' })).toEqual({ A: 'b', Authorization: 'Bearer t' });
  });
});

describe('interpreting the reply', () => {
  const html = () =>
    new Response('<html></html>', { status: 200, headers: { 'content-type': 'text/html' } });

  it.each([
    [
      'code 0',
      json({ code: 0, msg: '', data: { id: 1 } }),
      { success: true, data: { id: 1 }, message: '操作成功', code: 0 },
    ],
    [
      'code 0 with msg',
      json({ code: 0, msg: '已保存', data: null }),
      { success: true, data: null, message: '已保存', code: 0 },
    ],
    [
      'code "0"',
      json({ code: '0', msg: '' }),
      { success: false, data: null, message: '操作失败', code: '0' },
    ],
    [
      'code 3',
      json({ code: 3, msg: '余额不足' }),
      { success: false, data: null, message: '余额不足', code: 3 },
    ],
    [
      'no code',
      json({ data: 1 }),
      { success: false, data: null, message: '操作失败', code: undefined },
    ],
    [
      'JSON number',
      json('5'),
      { success: false, data: null, message: '操作失败', code: undefined },
    ],
  ])('%s', async (_, response, expected) => {
    fetchMock.mockResolvedValue(response);
    expect(await apiGet('/x')).toEqual(expected);
    expect(unauthorized).not.toHaveBeenCalled();
  });

  it.each([
    ['', 'JWT过期或无效', '认证失败，请重新登录'],
    ['令牌已失效', '令牌已失效', '令牌已失效'],
  ])('envelope code 401 (msg %j) ends the session first', async (msg, reason, message) => {
    fetchMock.mockResolvedValue(json({ code: 401, msg }));
    const result = await apiGet('/x');
    expect(unauthorized).toHaveBeenCalledExactlyOnceWith(reason);
    expect(result).toEqual({ success: false, data: null, message, code: 401 });
    expect(console.warn).toHaveBeenCalledWith('业务401错误: JWT过期或无效');
  });

  it('HTTP 401 calls the handler without reading the body', async () => {
    const response = json({ code: 0 }, 401, 'Unauthorized');
    fetchMock.mockResolvedValue(response);
    const result = await apiGet('/x');
    expect(response.bodyUsed).toBe(false);
    expect(unauthorized).toHaveBeenCalledExactlyOnceWith('HTTP 401: 认证失败');
    expect(result).toEqual({
      success: false,
      data: null,
      message: '认证失败，请重新登录',
      error: '认证失败，请重新登录',
    });
    expect(console.warn).toHaveBeenCalledWith('HTTP 401错误: 认证失败');
  });

  it('a non-JSON 2xx reply is a success carrying the response', async () => {
    const response = html();
    fetchMock.mockResolvedValue(response);
    const result = await apiGet('/x');
    expect(result).toEqual({ success: true, response });
    expect(result).not.toHaveProperty('data');
  });

  it.each([
    ['null', json('null')],
    ['empty body', json('')],
    ['broken JSON', json('{"code":')],
  ])('declared JSON that cannot be read (%s) fails', async (_, response) => {
    fetchMock.mockResolvedValue(response);
    expect(await apiGet('/x')).toMatchObject({
      success: false,
      data: null,
      message: '响应数据格式错误',
    });
  });

  it.each([
    [json({}, 500, 'Internal Server Error'), '服务器错误: HTTP Error: 500 Internal Server Error'],
    [json({}, 404, 'Not Found'), '服务器错误: HTTP Error: 404 Not Found'],
  ])('other HTTP statuses become server errors (%#)', async (response, message) => {
    fetchMock.mockResolvedValue(response);
    const result = await apiGet('/x');
    expect(result).toMatchObject({ success: false, data: null, message });
    expect(result.error).toBe(message.replace('服务器错误: ', ''));
    expect(unauthorized).not.toHaveBeenCalled();
  });

  it('handleResponse raises for errors rather than returning them', async () => {
    await expect(handleResponse(json({}, 503, 'Busy'))).rejects.toThrow('HTTP Error: 503 Busy');
  });

  it('a registered handler replaces the previous one', async () => {
    const second = vi.fn();
    setUnauthorizedHandler(second);
    fetchMock.mockResolvedValue(json({}, 401, 'Unauthorized'));
    await apiGet('/x');
    expect(unauthorized).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledOnce();
  });
});

describe('failures during the call', () => {
  it.each([
    [new Error('请求超时'), '网络请求超时，请检查网络连接'],
    [new TypeError('Failed to fetch'), '网络连接失败，请检查网络设置'],
    [new Error('HTTP Error: 502 Bad Gateway'), '服务器错误: HTTP Error: 502 Bad Gateway'],
    [new Error('下载失败: 404 Not Found'), '下载失败: 404 Not Found'],
    [new Error(''), '未知错误'],
    ['plain text', 'plain text'],
  ])('toApiError(%s)', (error, message) => {
    const result = toApiError(error);
    expect(result).toMatchObject({ success: false, data: null, message });
    expect(console.error).toHaveBeenCalledWith('HTTP请求错误:', error);
  });

  it('a request that cannot be sent yields a failed result, never a throw', async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    expect(await apiPost('/x')).toEqual({
      success: false,
      data: null,
      message: '网络连接失败，请检查网络设置',
      error: 'Failed to fetch',
    });
  });
});

describe('time-out', () => {
  it('a reply after 10 s is ignored: the caller already holds the time-out', async () => {
    vi.useFakeTimers();
    let reply!: (r: Response) => void;
    fetchMock.mockReturnValue(new Promise<Response>((resolve) => (reply = resolve)));
    const pending = apiGet('/slow');
    await vi.advanceTimersByTimeAsync(9999);
    let settled = false;
    void pending.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const result = await pending;
    expect(result).toMatchObject({
      success: false,
      message: '网络请求超时，请检查网络连接',
      error: '请求超时',
    });
    reply(json({ code: 401 }));
    await vi.runAllTimersAsync();
    expect(unauthorized).not.toHaveBeenCalled();
  });

  it('a reply just before the limit wins and leaves no timer behind', async () => {
    vi.useFakeTimers();
    fetchMock.mockReturnValue(
      new Promise<Response>((resolve) =>
        setTimeout(() => resolve(json({ code: 0, data: 7 })), 9999),
      ),
    );
    const pending = apiGet('/x');
    await vi.advanceTimersByTimeAsync(9999);
    expect(await pending).toMatchObject({ success: true, data: 7 });
    expect(vi.getTimerCount()).toBe(0);
  });

  it('fetchWithTimeout takes its own limit', async () => {
    vi.useFakeTimers();
    fetchMock.mockReturnValue(new Promise(() => {}));
    const pending = fetchWithTimeout('http://x', {}, 50);
    const check = expect(pending).rejects.toThrow('请求超时');
    await vi.advanceTimersByTimeAsync(50);
    await check;
  });
});

describe('apiDownload', () => {
  it('hands the bytes to the page as a named download', async () => {
    localStorage.setItem('auth_token', 'tok');
    fetchMock.mockResolvedValue(new Response('PDF', { status: 200 }));
    const createObjectURL = vi.fn(() => 'blob:lumora/1');
    const revokeObjectURL = vi.fn();
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL, revokeObjectURL }));
    const clicks: HTMLAnchorElement[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
      this: HTMLAnchorElement,
    ) {
      expect(document.body.contains(this)).toBe(true);
      clicks.push(this);
    });

    expect(await apiDownload('/paper/9/download', '期中 试卷.pdf')).toEqual({
      success: true,
      message: '下载成功',
    });
    const { url, init } = lastRequest();
    expect(url).toBe(`${BASE}/paper/9/download`);
    expect(init.headers).toEqual({ Authorization: 'Bearer tok' });
    expect(clicks).toHaveLength(1);
    expect(clicks[0].download).toBe('期中 试卷.pdf');
    expect(clicks[0].href).toBe('blob:lumora/1');
    expect(document.body.contains(clicks[0])).toBe(false);
    expect(revokeObjectURL).toHaveBeenCalledWith('blob:lumora/1');
  });

  it('a failed status is reported as a failed download', async () => {
    fetchMock.mockResolvedValue(new Response('', { status: 404, statusText: 'Not Found' }));
    expect(await apiDownload('/paper/9/download', 'a.pdf')).toMatchObject({
      success: false,
      data: null,
      message: '下载失败: 404 Not Found',
    });
  });
});
