// The route table: paths, names, protection and what the layout shows for each route. The
// sidebar menu (in table order), the breadcrumb and the titles are all read from here.
import type { Component } from 'vue';
import type { RouteRecordRaw } from 'vue-router';
import { loadView } from '@/shell/viewLoader';
import { settledWithin, startOpening } from '@/views/ExamManagement/openingRequests';

export interface MenuMeta {
  id: string;
  /** Name of a globally registered icon component of the UI library. */
  icon: string;
  /** The breadcrumb names this entry on every path below it too, not only on its own. */
  breadcrumbBelow?: boolean;
}

declare module 'vue-router' {
  interface RouteMeta {
    requiresAuth?: boolean;
    /** The route's name for people: menu label and breadcrumb item. */
    title?: string;
    /** Present for routes the sidebar menu lists. */
    menu?: MenuMeta;
  }
}

// Each view is its own module, loaded on first use; the key is its directory under views/.
export const viewModules = {
  WechatLogin: () => import('@/views/WechatLogin/WechatLogin.vue'),
  ExamManagement: () => import('@/views/ExamManagement/ExamManagement.vue'),
  PackagePurchase: () => import('@/views/PackagePurchase/PackagePurchase.vue'),
  Dashboard: () => import('@/views/Dashboard/Dashboard.vue'),
  SharePage: () => import('@/views/SharePage/SharePage.vue'),
  Profile: () => import('@/views/Profile/Profile.vue'),
  DocumentViewer: () => import('@/views/DocumentViewer/DocumentViewer.vue'),
};

// Views differ in their props and events; the router only needs each as a component.
type ViewImporter = () => Promise<{ default: Component }>;

/** The route's component, loaded on first use; with `ready`, once that has settled too. */
function view(name: keyof typeof viewModules, ready?: () => Promise<unknown>) {
  return async () => {
    const [module] = await Promise.all([
      loadView(name, viewModules[name] as ViewImporter),
      ready?.(),
    ]);
    return module;
  };
}

// The catalogue's opening requests start as its route is entered, while the view's module
// loads. The first time, the view also waits a moment for their answers, so that it is drawn
// once with its folders and rows rather than in steps; a slower service shows it sooner, with
// its loading state.
let catalogueOpening: Promise<void> = Promise.resolve();
const CATALOGUE_OPENING_WAIT_MS = 400;

export const routes: RouteRecordRaw[] = [
  {
    path: '/login',
    name: 'WechatLogin',
    component: view('WechatLogin'),
    meta: { requiresAuth: false, title: '微信登录' },
  },
  { path: '/', redirect: '/exam' },
  {
    path: '/dashboard',
    name: 'Dashboard',
    component: view('Dashboard'),
    meta: { requiresAuth: true, title: '教材看板', menu: { id: 'dashboard', icon: 'TrendCharts' } },
  },
  {
    path: '/exam',
    name: 'ExamManagement',
    beforeEnter: (to) => {
      catalogueOpening = startOpening(to.query);
    },
    component: view('ExamManagement', () =>
      settledWithin(catalogueOpening, CATALOGUE_OPENING_WAIT_MS),
    ),
    meta: {
      requiresAuth: true,
      title: '教材仓库',
      menu: { id: 'exam', icon: 'Document', breadcrumbBelow: true },
    },
  },
  {
    path: '/package',
    name: 'PackagePurchase',
    component: view('PackagePurchase'),
    meta: { requiresAuth: true, title: '套餐订阅', menu: { id: 'package', icon: 'ShoppingBag' } },
  },
  {
    path: '/share',
    name: 'Share',
    component: view('SharePage'),
    meta: { requiresAuth: true, title: '分享推广', menu: { id: 'share', icon: 'Share' } },
  },
  {
    path: '/profile',
    name: 'Profile',
    component: view('Profile'),
    meta: { requiresAuth: true, title: '个人中心', menu: { id: 'profile', icon: 'User' } },
  },
  {
    path: '/document',
    name: 'DocumentViewer',
    component: view('DocumentViewer'),
    meta: { requiresAuth: true, title: '文档查看' },
  },
];
