// What the root layout shows for a route, derived from the route table: the menu, the
// highlighted entry and the breadcrumb.
import { routes } from '@/shell/routes';

export interface MenuItem {
  id: string;
  name: string;
  /** Name of a globally registered icon component of the UI library. */
  icon: string;
  path: string;
  breadcrumbBelow: boolean;
}

export const menuItems: readonly MenuItem[] = routes.flatMap((route) =>
  route.meta?.menu
    ? [
        {
          id: route.meta.menu.id,
          name: route.meta.title ?? '',
          icon: route.meta.menu.icon,
          path: route.path,
          breadcrumbBelow: route.meta.menu.breadcrumbBelow === true,
        },
      ]
    : [],
);

export interface BreadcrumbItem {
  name: string;
  path: string;
}

/** The first menu entry whose path begins the current one; the store when none does. */
export function activeMenu(path: string): string {
  return menuItems.find((item) => path.startsWith(item.path))?.id ?? 'exam';
}

export function breadcrumbItems(path: string): BreadcrumbItem[] {
  const items: BreadcrumbItem[] = [{ name: '首页', path: '/' }];
  const item = menuItems.find(
    (entry) => entry.path === path || (entry.breadcrumbBelow && path.startsWith(entry.path)),
  );
  if (item) items.push({ name: item.name, path: item.path });
  return items;
}
