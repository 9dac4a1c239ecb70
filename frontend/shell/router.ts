// The router over the route table, and the guard that keeps unsigned visitors on the login
// view.
import {
  createRouter,
  createWebHistory,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type RouterHistory,
  START_LOCATION,
} from 'vue-router';
import AuthService from '@/core/auth';
import { dropEarly } from '@/core/headStart';
import { dropPageStart } from '@/core/pageStart';
import { routes } from '@/shell/routes';

export { routes, viewModules } from '@/shell/routes';

export type GuardAuth = Pick<typeof AuthService, 'isLoggedIn' | 'tryAutoLogin'>;

/** The decision taken before every navigation: let it through (true) or redirect. */
export function createRouteGuard(auth: GuardAuth) {
  return async (to: RouteLocationNormalized): Promise<true | RouteLocationRaw> => {
    const requiresAuth = to.matched.some((record) => record.meta.requiresAuth === true);
    // Asking here already ends an expired session.
    console.log(`路由守护: ${to.path}, 需要认证: ${requiresAuth}, 已登录: ${auth.isLoggedIn()}`);
    if (to.path === '/login') {
      if (auth.isLoggedIn()) {
        console.log('已登录用户访问登录页，重定向到首页');
        return '/';
      }
      return true;
    }
    if (requiresAuth && !auth.isLoggedIn()) {
      console.log('未登录用户访问受保护页面');
      try {
        if (await auth.tryAutoLogin()) {
          console.log('开发环境自动登录成功，继续访问目标页面');
          return true;
        }
      } catch (error) {
        console.warn('开发环境自动登录失败:', error);
      }
      console.log('重定向到登录页');
      return '/login';
    }
    return true;
  };
}

export function createAppRouter(
  history: RouterHistory = createWebHistory('/'),
  auth: GuardAuth = AuthService,
) {
  const router = createRouter({ history, routes });
  // A request started for a view the last navigation did not open is stale by now.
  router.beforeEach(() => dropEarly());
  router.beforeEach(createRouteGuard(auth));
  // The requests the page itself started serve the first route only.
  router.beforeEach((_to, from) => {
    if (from !== START_LOCATION) dropPageStart();
  });
  return router;
}
