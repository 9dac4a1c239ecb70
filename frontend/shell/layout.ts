// What the root layout shows for a route: the highlighted menu entry and the breadcrumb.

export interface MenuItem {
  id: string;
  name: string;
  /** Name of a globally registered icon component of the UI library. */
  icon: string;
  path: string;
}

export const menuItems: readonly MenuItem[] = [
  { id: 'dashboard', name: '教材看板', icon: 'TrendCharts', path: '/dashboard' },
  { id: 'exam', name: '教材仓库', icon: 'Document', path: '/exam' },
  { id: 'package', name: '套餐订阅', icon: 'ShoppingBag', path: '/package' },
  { id: 'share', name: '分享推广', icon: 'Share', path: '/share' },
  { id: 'profile', name: '个人中心', icon: 'User', path: '/profile' },
];

export interface BreadcrumbItem {
  name: string;
  path: string;
}

export function activeMenu(path: string): string {
  return menuItems.find((item) => path.startsWith(item.path))?.id ?? 'exam';
}

const breadcrumbByPath: Record<string, string> = {
  '/dashboard': '教材看板',
  '/package': '套餐订阅',
  '/share': '分享推广',
  '/profile': '个人中心',
};

export function breadcrumbItems(path: string): BreadcrumbItem[] {
  const items: BreadcrumbItem[] = [{ name: '首页', path: '/' }];
  if (path.startsWith('/exam')) items.push({ name: '教材仓库', path: '/exam' });
  else if (breadcrumbByPath[path]) items.push({ name: breadcrumbByPath[path], path });
  return items;
}
