import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import AuthService, { AuthService as Named } from '@/core/auth';
import { HTTP } from '@/core/config';
import { makeToken, nowSeconds } from './support/tokens';

const KEYS = ['auth_token', 'user_id', 'user_info', 'user_preferences', 'cart_items'];
const user = { id: 42, nickname: '小明', invite_code: '123456' };

let navigate: ReturnType<typeof vi.fn>;
let fetchMock: ReturnType<typeof vi.fn>;
let consoleCalls: unknown[][];

function reply(body: unknown, status = 200): Response {
  return new Response(typeof body === 'string' ? body : JSON.stringify(body), {
    status,
    headers: { 'content-type': 'application/json' },
  });
}

function signIn(token: string): void {
  AuthService.saveLoginInfo(token, user);
}

beforeEach(() => {
  localStorage.clear();
  history.replaceState(null, '', '/exam');
  navigate = vi.fn();
  AuthService.setNavigator(navigate);
  fetchMock = vi.fn();
  vi.stubGlobal('fetch', fetchMock);
  consoleCalls = [];
  for (const level of ['log', 'warn', 'error'] as const) {
    vi.spyOn(console, level).mockImplementation((...args) => void consoleCalls.push(args));
  }
});

afterEach(() => {
  vi.useRealTimers();
});

it('is one instance, also the default export', () => {
  expect(AuthService).toBe(Named);
});

describe('storage', () => {
  it('saveLoginInfo stores token, id text and the record as JSON', () => {
    AuthService.saveLoginInfo('tok', user);
    expect(localStorage.getItem('auth_token')).toBe('tok');
    expect(localStorage.getItem('user_id')).toBe('42');
    expect(JSON.parse(localStorage.getItem('user_info')!)).toEqual(user);
    expect(AuthService.getAuthToken()).toBe('tok');
    expect(AuthService.getUserId()).toBe('42');
    expect(AuthService.getUserInfo()).toEqual(user);
  });

  it('getUserInfo is null when absent and raises on malformed JSON', () => {
    expect(AuthService.getUserInfo()).toBeNull();
    localStorage.setItem('user_info', '{oops');
    expect(() => AuthService.getUserInfo()).toThrow();
  });

  it('logout removes all five keys and redirects only when asked', () => {
    for (const key of KEYS) localStorage.setItem(key, 'x');
    AuthService.logout();
    for (const key of KEYS) expect(localStorage.getItem(key)).toBeNull();
    expect(navigate).not.toHaveBeenCalled();
    expect(consoleCalls).toContainEqual(['用户已登出']);
    AuthService.logout(true);
    expect(navigate).toHaveBeenCalledExactlyOnceWith('/login');
  });

  it('logout(true) on the login route only clears storage', () => {
    history.replaceState(null, '', '/login');
    localStorage.setItem('auth_token', 'x');
    AuthService.logout(true);
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(navigate).not.toHaveBeenCalled();
  });

  it('forceLogout logs its reason and redirects', () => {
    localStorage.setItem('auth_token', 'x');
    AuthService.forceLogout();
    AuthService.forceLogout('Token已过期');
    expect(consoleCalls).toContainEqual(['强制登出: 认证失败']);
    expect(consoleCalls).toContainEqual(['强制登出: Token已过期']);
    expect(navigate).toHaveBeenCalledWith('/login');
  });
});

describe('token expiry', () => {
  it.each([
    ['not three parts', 'opaque-token', null],
    ['four parts', 'a.b.c.d', null],
    ['payload not JSON', 'a.bm90IGpzb24.c', null],
    ['payload not base64', 'a.%%%.c', null],
  ])('parseJWTPayload: %s gives null', (_, token, expected) => {
    expect(AuthService.parseJWTPayload(token)).toBe(expected);
  });

  it('parseJWTPayload decodes base64url without padding', () => {
    // {"exp":1,"s":"??>"} encodes with "-" / "_" characters and no padding.
    const token = makeToken({ exp: 1, s: '??>' });
    expect(token.split('.')[1]).toMatch(/[-_]/);
    expect(AuthService.parseJWTPayload(token)).toEqual({ exp: 1, s: '??>' });
  });

  it.each([
    ['no token', null, false],
    ['an opaque token', 'opaque', true],
    ['no exp claim', makeToken({ sub: 1 }), true],
    ['exp 0', makeToken({ exp: 0 }), true],
  ])('isLoggedIn with %s', (_, token, expected) => {
    if (token) localStorage.setItem('auth_token', token);
    expect(AuthService.isLoggedIn()).toBe(expected);
    expect(navigate).not.toHaveBeenCalled();
  });

  it('a token is valid through its exp second and ends in the next', () => {
    vi.useFakeTimers({ now: 1_700_000_000_500 });
    signIn(makeToken({ exp: 1_700_000_000 }));
    expect(AuthService.isLoggedIn()).toBe(true);
    vi.setSystemTime(1_700_000_001_000);
    expect(AuthService.isLoggedIn()).toBe(false);
    expect(consoleCalls).toContainEqual(['JWT token已过期']);
    expect(consoleCalls).toContainEqual(['强制登出: Token已过期']);
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(navigate).toHaveBeenCalledExactlyOnceWith('/login');
  });

  it.each([
    [299, true],
    [300, false],
    [-10, true],
  ])('isTokenExpiringSoon with %i s left is %s', (left, expected) => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    localStorage.setItem('auth_token', makeToken({ exp: 1_700_000_000 + left }));
    expect(AuthService.isTokenExpiringSoon()).toBe(expected);
  });

  it('isTokenExpiringSoon is false without a token or an exp', () => {
    expect(AuthService.isTokenExpiringSoon()).toBe(false);
    localStorage.setItem('auth_token', makeToken({}));
    expect(AuthService.isTokenExpiringSoon()).toBe(false);
  });

  it('tryAutoLogin answers isLoggedIn and swallows its errors', async () => {
    expect(await AuthService.tryAutoLogin()).toBe(false);
    signIn(makeToken({ exp: nowSeconds() + 60 }));
    expect(await AuthService.tryAutoLogin()).toBe(true);
    vi.spyOn(AuthService, 'isLoggedIn').mockImplementation(() => {
      throw new Error('storage gone');
    });
    expect(await AuthService.tryAutoLogin()).toBe(false);
    expect(consoleCalls.some(([text]) => text === '自动登录失败:')).toBe(true);
  });

  it('isDevEnvironment follows the built environment', () => {
    expect(AuthService.isDevEnvironment()).toBe(true);
  });
});

describe('getUserProfile', () => {
  beforeEach(() => signIn('tok'));

  it.each([
    ['a bare record', user, user],
    [
      'an envelope',
      { code: 0, msg: 'ok', data: { ...user, nickname: '新' } },
      { ...user, nickname: '新' },
    ],
  ])('stores and returns the profile from %s', async (_, body, expected) => {
    localStorage.removeItem('user_info');
    fetchMock.mockResolvedValue(reply(body));
    expect(await AuthService.getUserProfile()).toEqual(expected);
    expect(JSON.parse(localStorage.getItem('user_info')!)).toEqual(expected);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(`${HTTP.BASE_URL}/user/profile`);
    expect(init.headers).toEqual({ Authorization: 'Bearer tok' });
  });

  it.each([
    ['a failure envelope', reply({ code: 5, msg: 'no' }), '获取用户资料失败'],
    ['an envelope without data', reply({ code: 0, data: null }), '获取用户资料失败：响应为空'],
    ['an empty object', reply({}), '获取用户资料失败：响应为空'],
    ['JSON null', reply('null'), '获取用户资料失败：响应为空'],
    ['HTTP 500 with a text', new Response('维护中', { status: 500 }), '维护中'],
    ['HTTP 500 without a text', new Response('', { status: 500 }), '获取用户资料失败'],
  ])('stores nothing for %s', async (_, response, message) => {
    localStorage.setItem('user_info', '{"id":1}');
    fetchMock.mockResolvedValue(response);
    await expect(AuthService.getUserProfile()).rejects.toThrow(message);
    expect(localStorage.getItem('user_info')).toBe('{"id":1}');
    expect(navigate).not.toHaveBeenCalled();
  });

  it('HTTP 401 ends the session', async () => {
    fetchMock.mockResolvedValue(new Response('', { status: 401 }));
    await expect(AuthService.getUserProfile()).rejects.toThrow('获取用户资料失败');
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(navigate).toHaveBeenCalledWith('/login');
  });

  it('an error text mentioning 401 ends the session too', async () => {
    fetchMock.mockResolvedValue(new Response('token 401', { status: 403 }));
    await expect(AuthService.getUserProfile()).rejects.toThrow('token 401');
    expect(localStorage.getItem('auth_token')).toBeNull();
  });

  it('without a token nothing is fetched', async () => {
    localStorage.clear();
    await expect(AuthService.getUserProfile()).rejects.toThrow('未登录');
    expect(fetchMock).not.toHaveBeenCalled();
  });
});

describe('getUserQRCodes', () => {
  beforeEach(() => signIn('tok'));

  it('returns just the two images', async () => {
    fetchMock.mockResolvedValue(
      reply({ code: 0, data: { qrcode_browse: 'b.png', qrcode_download: 'd.png', extra: 1 } }),
    );
    expect(await AuthService.getUserQRCodes()).toEqual({
      qrcode_browse: 'b.png',
      qrcode_download: 'd.png',
    });
    expect(fetchMock.mock.calls[0][0]).toBe(`${HTTP.BASE_URL}/user/qrcodes`);
  });

  it.each([
    [reply({ code: 2, data: {} }), '获取用户二维码失败：响应格式错误'],
    [reply({ code: 0 }), '获取用户二维码失败：响应格式错误'],
    [new Response('', { status: 502 }), '获取用户二维码失败'],
  ])('raises on a bad reply %#', async (response, message) => {
    fetchMock.mockResolvedValue(response);
    await expect(AuthService.getUserQRCodes()).rejects.toThrow(message);
    expect(localStorage.getItem('auth_token')).toBe('tok');
  });

  it('HTTP 401 ends the session', async () => {
    fetchMock.mockResolvedValue(new Response('认证失败', { status: 401 }));
    await expect(AuthService.getUserQRCodes()).rejects.toThrow('认证失败');
    expect(localStorage.getItem('auth_token')).toBeNull();
  });
});

describe('operations without a caller', () => {
  it('sendSmsCode', async () => {
    fetchMock.mockResolvedValueOnce(reply({ code: 0 }));
    expect(await AuthService.sendSmsCode('13800000000')).toEqual({
      success: true,
      message: '验证码已发送',
    });
    expect(JSON.parse(fetchMock.mock.calls[0][1].body)).toEqual({ phone: '13800000000' });
    fetchMock.mockResolvedValueOnce(reply({ code: 9, msg: '' }));
    await expect(AuthService.sendSmsCode('1')).rejects.toThrow('操作失败');
  });

  it('login saves the session it receives', async () => {
    fetchMock.mockResolvedValueOnce(reply({ code: 0, data: { token: 'new', user } }));
    expect(await AuthService.login('1', '2')).toEqual({ token: 'new', user });
    expect(localStorage.getItem('auth_token')).toBe('new');
    fetchMock.mockResolvedValueOnce(reply({ code: 7, msg: '验证码错误' }));
    await expect(AuthService.login('1', '2')).rejects.toThrow('验证码错误');
  });

  it('refreshToken stores the new token and user but keeps user_id', async () => {
    signIn('old');
    fetchMock.mockResolvedValueOnce(reply({ code: 0, data: { token: 'new', user: { id: 9 } } }));
    await AuthService.refreshToken();
    expect(fetchMock.mock.calls[0][1].headers.Authorization).toBe('Bearer old');
    expect(localStorage.getItem('auth_token')).toBe('new');
    expect(localStorage.getItem('user_info')).toBe('{"id":9}');
    expect(localStorage.getItem('user_id')).toBe('42');
    expect(consoleCalls).toContainEqual(['Token刷新成功']);
  });

  it.each([
    ['an auth failure forces a logout', reply({ code: 401, msg: '' }), true],
    ['another failure logs out quietly', reply({ code: 5, msg: '忙' }), false],
  ])('refreshToken: %s', async (_, response, redirected) => {
    signIn('old');
    fetchMock.mockResolvedValueOnce(response);
    await expect(AuthService.refreshToken()).rejects.toThrow();
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(consoleCalls).toContainEqual(expect.arrayContaining(['刷新token失败:']));
    expect(consoleCalls.some(([t]) => t === '强制登出: Token刷新失败，需要重新登录')).toBe(
      redirected,
    );
  });

  it('autoRefreshToken refreshes only a token about to expire', async () => {
    signIn(makeToken({ exp: nowSeconds() + 3600 }));
    expect(await AuthService.autoRefreshToken()).toBe(false);
    expect(fetchMock).not.toHaveBeenCalled();
    signIn(makeToken({ exp: nowSeconds() + 60 }));
    fetchMock.mockResolvedValueOnce(reply({ code: 0, data: { token: 'fresh' } }));
    expect(await AuthService.autoRefreshToken()).toBe(true);
    expect(localStorage.getItem('auth_token')).toBe('fresh');
    signIn(makeToken({ exp: nowSeconds() + 60 }));
    fetchMock.mockResolvedValueOnce(reply({}, 500));
    expect(await AuthService.autoRefreshToken()).toBe(false);
  });

  it('updateUserProfile stores the updated record; 401 ends the session', async () => {
    signIn('tok');
    fetchMock.mockResolvedValueOnce(reply({ code: 0, data: { ...user, nickname: '改' } }));
    expect((await AuthService.updateUserProfile({ nickname: '改' })).nickname).toBe('改');
    expect(JSON.parse(localStorage.getItem('user_info')!).nickname).toBe('改');
    fetchMock.mockResolvedValueOnce(reply({ code: 401, msg: '' }));
    await expect(AuthService.updateUserProfile({})).rejects.toThrow('认证失败，请重新登录');
    expect(localStorage.getItem('auth_token')).toBeNull();
    await expect(AuthService.updateUserProfile({})).rejects.toThrow('未登录');
  });
});

it('never writes the token to the console', async () => {
  const token = makeToken({ exp: nowSeconds() - 5, secret: 'zz' });
  signIn(token);
  fetchMock.mockResolvedValue(new Response('', { status: 401 }));
  AuthService.isLoggedIn();
  signIn(token);
  await AuthService.getUserProfile().catch(() => undefined);
  signIn(token);
  await AuthService.refreshToken().catch(() => undefined);
  AuthService.parseJWTPayload(token.replace('.', ''));
  const printed = consoleCalls
    .flat()
    .map((arg) => (arg instanceof Error ? arg.message : String(arg)));
  expect(printed.length).toBeGreaterThan(3);
  for (const text of printed) expect(text).not.toContain(token.split('.')[2]);
  for (const text of printed) expect(text).not.toContain(token);
});
