// Routes, their meta data and the guard that keeps unsigned visitors on the login view.
import {
  createRouter,
  createWebHistory,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type RouteRecordRaw,
  type RouterHistory,
} from 'vue-router';
import type { Component } from 'vue';
import AuthService from '../core/auth';
import { loadView } from './viewLoader';

declare module 'vue-router' {
  interface RouteMeta {
    requiresAuth?: boolean;
    title?: string;
  }
}

// Each view is its own module, loaded on first use; the key is its directory under views/.
export const viewModules = {
  WechatLogin: () => import('../views/WechatLogin/WechatLogin.vue'),
  ExamManagement: () => import('../views/ExamManagement/ExamManagement.vue'),
  PackagePurchase: () => import('../views/PackagePurchase/PackagePurchase.vue'),
  Dashboard: () => import('../views/Dashboard/Dashboard.vue'),
  SharePage: () => import('../views/SharePage/SharePage.vue'),
  Profile: () => import('../views/Profile/Profile.vue'),
  DocumentViewer: () => import('../views/DocumentViewer/DocumentViewer.vue'),
};

// Views differ in their props and events; the router only needs each as a component.
type ViewImporter = () => Promise<{ default: Component }>;

function view(name: keyof typeof viewModules) {
  return () => loadView(name, viewModules[name] as ViewImporter);
}

export const routes: RouteRecordRaw[] = [
  {
    path: '/login',
    name: 'WechatLogin',
    component: view('WechatLogin'),
    meta: { requiresAuth: false, title: '微信登录' },
  },
  { path: '/', redirect: '/exam' },
  {
    path: '/exam',
    name: 'ExamManagement',
    component: view('ExamManagement'),
    meta: { requiresAuth: true, title: '教材仓库' },
  },
  {
    path: '/package',
    name: 'PackagePurchase',
    component: view('PackagePurchase'),
    meta: { requiresAuth: true, title: '套餐订阅' },
  },
  {
    path: '/dashboard',
    name: 'Dashboard',
    component: view('Dashboard'),
    meta: { requiresAuth: true, title: '教材看板' },
  },
  {
    path: '/share',
    name: 'Share',
    component: view('SharePage'),
    meta: { requiresAuth: true, title: '分享推广' },
  },
  {
    path: '/profile',
    name: 'Profile',
    component: view('Profile'),
    meta: { requiresAuth: true, title: '个人中心' },
  },
  {
    path: '/document',
    name: 'DocumentViewer',
    component: view('DocumentViewer'),
    meta: { requiresAuth: true, title: '文档查看' },
  },
];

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
  router.beforeEach(createRouteGuard(auth));
  return router;
}
