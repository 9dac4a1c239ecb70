import { afterEach, describe, expect, it, vi } from 'vitest';
import { APP, HTTP, LINKS, STATIC, getApiUrl, getConfig, getStaticUrl } from '@/core/config';

// Unit tests are built with the local development settings (vite.config.ts, mode "test").
const API = 'http://127.0.0.1:8787/api';
const FILES = 'http://127.0.0.1:8787/static';

afterEach(() => vi.restoreAllMocks());

describe('settings', () => {
  it('derive every address from the selected environment', () => {
    expect(HTTP.BASE_URL).toBe(API);
    expect(STATIC.BASE_URL).toBe(FILES);
    expect(LINKS).toEqual({
      CUSTOMER_SERVICE_URL: 'http://127.0.0.1:8787/kefu',
      WEBSITE_URL: 'http://127.0.0.1:8787/',
      WECHAT_ORIGIN: 'https://open.weixin.qq.com',
    });
  });

  it('getConfig returns a new snapshot sharing the setting groups', () => {
    const a = getConfig();
    const b = getConfig();
    expect(a).not.toBe(b);
    expect(a).toEqual({
      API_BASE_URL: API,
      STATIC_BASE_URL: FILES,
      SERVER_HOST: '127.0.0.1',
      SERVER_PORT: 8787,
      ENV: 'development',
      HTTP,
      STATIC,
      APP,
    });
    expect(a.HTTP).toBe(HTTP);
    expect(a.STATIC).toBe(STATIC);
  });
});

describe('getApiUrl', () => {
  it.each([
    ['/paper/list', undefined, `${API}/paper/list`],
    ['///paper/list', undefined, `${API}/paper/list`],
    ['paper/list', null, `${API}/paper/list`],
    ['/file/download', { path: 'a b/c' }, `${API}/file/download?path=a+b%2Fc`],
    ['/auth/wechat/status?state=abc', { x: 1 }, `${API}/auth/wechat/status?state=abc&x=1`],
    ['/x', { a: null, b: undefined }, `${API}/x`],
    ['/x', { a: '', b: 0, c: false }, `${API}/x?a=&b=0&c=false`],
    ['/x', { z: '中', a: 'é&=' }, `${API}/x?z=%E4%B8%AD&a=%C3%A9%26%3D`],
    ['/x', {}, `${API}/x`],
  ])('%s with %j', (endpoint, params, expected) => {
    expect(getApiUrl(endpoint, params)).toBe(expected);
  });

  it.each([[''], [undefined], [null]])('warns and returns the base for endpoint %j', (endpoint) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(getApiUrl(endpoint, { a: 1 })).toBe(API);
    expect(warn).toHaveBeenCalledWith('getApiUrl: endpoint 不能为空');
  });
});

describe('getStaticUrl', () => {
  it.each([
    [
      '\\初一\\数学\\',
      '期中 试卷(A).pdf',
      `${FILES}/%E5%88%9D%E4%B8%80/%E6%95%B0%E5%AD%A6/%E6%9C%9F%E4%B8%AD%20%E8%AF%95%E5%8D%B7(A).pdf`,
    ],
    ['///', 'a.pdf', `${FILES}//a.pdf`],
    ['grade', 'a/b.pdf', `${FILES}/grade/a%2Fb.pdf`],
    ['grade', '//a.pdf/', `${FILES}/grade/a.pdf%2F`],
    ['a\\b', 'c.pdf', `${FILES}/a/b/c.pdf`],
    ['a//b', 'c.pdf', `${FILES}/a//b/c.pdf`],
    ["x!~*'()", '#?&.pdf', `${FILES}/x!~*'()/%23%3F%26.pdf`],
  ])('%j + %j', (path, name, expected) => {
    expect(getStaticUrl(path, name)).toBe(expected);
  });

  it.each([
    ['', 'a.pdf'],
    ['dir', ''],
    [undefined, 'a.pdf'],
    ['dir', null],
  ])('warns and returns "" for %j + %j', (path, name) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(getStaticUrl(path, name)).toBe('');
    expect(warn).toHaveBeenCalledWith('getStaticUrl: filePath 和 fileName 不能为空');
  });
});
