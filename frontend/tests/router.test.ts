import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory } from 'vue-router';
import AuthService from '@/core/auth';
import { createAppRouter, routes, viewModules, type GuardAuth } from '@/shell/router';
import { makeToken, nowSeconds } from './support/tokens';

let logs: string[];

beforeEach(() => {
  // A view's loader may start the view's first requests; here they go nowhere.
  vi.stubGlobal(
    'fetch',
    vi.fn(() => new Promise<Response>(() => undefined)),
  );
  localStorage.clear();
  logs = [];
  vi.spyOn(console, 'log').mockImplementation((...a) => void logs.push(a.join(' ')));
  vi.spyOn(console, 'warn').mockImplementation((...a) => void logs.push(a.map(String).join(' ')));
});

function fakeAuth(signedIn: boolean, autoLogin: () => Promise<boolean> = async () => false) {
  return {
    isLoggedIn: vi.fn(() => signedIn),
    tryAutoLogin: vi.fn(autoLogin),
  } satisfies GuardAuth;
}

async function navigate(auth: GuardAuth, path: string) {
  const router = createAppRouter(createMemoryHistory(), auth);
  await router.push(path);
  return router.currentRoute.value;
}

describe('route table', () => {
  it('holds the routes with their names and protection', () => {
    expect(routes.map((r) => [r.path, r.name, r.meta?.requiresAuth])).toEqual([
      ['/login', 'WechatLogin', false],
      ['/', undefined, undefined],
      ['/dashboard', 'Dashboard', true],
      ['/exam', 'ExamManagement', true],
      ['/package', 'PackagePurchase', true],
      ['/share', 'Share', true],
      ['/profile', 'Profile', true],
      ['/document', 'DocumentViewer', true],
    ]);
  });

  it('names each view after its own directory, which the build keys preloads by', () => {
    for (const name of Object.keys(viewModules)) {
      const file = resolve(__dirname, `../views/${name}/${name}.vue`);
      expect(existsSync(file), file).toBe(true);
    }
  });
});

describe('route guard', () => {
  it.each([
    ['/login', true, '/exam'],
    ['/login', false, '/login'],
    ['/', true, '/exam'],
    ['/', false, '/login'],
    ['/exam', true, '/exam'],
    ['/exam', false, '/login'],
    ['/document', false, '/login'],
    ['/profile', true, '/profile'],
    ['/nowhere', false, '/nowhere'],
  ])('%s, signed in %s → %s', async (path, signedIn, landing) => {
    const route = await navigate(fakeAuth(signedIn), path);
    expect(route.path).toBe(landing);
  });

  it('a path without a route is let through and matches nothing', async () => {
    const route = await navigate(fakeAuth(false), '/nowhere');
    expect(route.matched).toHaveLength(0);
  });

  it('logs its decisions', async () => {
    await navigate(fakeAuth(false), '/exam');
    expect(logs).toEqual([
      '路由守护: /exam, 需要认证: true, 已登录: false',
      '未登录用户访问受保护页面',
      '重定向到登录页',
      '路由守护: /login, 需要认证: false, 已登录: false',
    ]);
    logs.length = 0;
    await navigate(fakeAuth(true), '/login');
    expect(logs.slice(0, 2)).toEqual([
      '路由守护: /login, 需要认证: false, 已登录: true',
      '已登录用户访问登录页，重定向到首页',
    ]);
  });

  it('lets the navigation through when the automatic sign-in succeeds', async () => {
    const route = await navigate(
      fakeAuth(false, async () => true),
      '/dashboard',
    );
    expect(route.path).toBe('/dashboard');
    expect(logs).toContain('开发环境自动登录成功，继续访问目标页面');
  });

  it('a failing automatic sign-in is logged and redirects', async () => {
    const route = await navigate(
      fakeAuth(false, async () => {
        throw new Error('boom');
      }),
      '/share',
    );
    expect(route.path).toBe('/login');
    expect(logs).toContain('开发环境自动登录失败: Error: boom');
  });

  it('with the real session an expired token is ended on the first navigation', async () => {
    AuthService.saveLoginInfo(makeToken({ exp: nowSeconds() - 1 }), { id: 1 });
    const router = createAppRouter(createMemoryHistory());
    AuthService.setNavigator((path) => router.push(path));
    await router.push('/');
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/login'));
    expect(localStorage.getItem('auth_token')).toBeNull();
    expect(logs).toContain('JWT token已过期');
  });

  it('with the real session a valid token reaches /exam, its tree asked for on the way', async () => {
    AuthService.saveLoginInfo(makeToken({ exp: nowSeconds() + 600 }), { id: 1 });
    const router = createAppRouter(createMemoryHistory());
    await router.push('/');
    expect(router.currentRoute.value.path).toBe('/exam');
    // The route's loader started the catalogue's first request while loading the view.
    expect(globalThis.fetch).toHaveBeenCalledWith(
      expect.stringContaining('/folder/tree'),
      expect.anything(),
    );
  });
});
