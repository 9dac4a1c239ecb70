import { describe, expect, it } from 'vitest';
import { activeMenu, breadcrumbItems } from '@/shell/layout';

describe('menu', () => {
  it.each([
    ['/dashboard', 'dashboard'],
    ['/exam', 'exam'],
    ['/exam/123', 'exam'],
    ['/package', 'package'],
    ['/packages', 'package'],
    ['/share', 'share'],
    ['/profile', 'profile'],
    ['/login', 'exam'],
    ['/document', 'exam'],
    ['/', 'exam'],
    ['/nowhere', 'exam'],
  ])('activeMenu(%s) = %s', (path, id) => {
    expect(activeMenu(path)).toBe(id);
  });
});

describe('breadcrumbItems', () => {
  const home = { name: '首页', path: '/' };
  it.each([
    ['/dashboard', [home, { name: '教材看板', path: '/dashboard' }]],
    ['/exam', [home, { name: '教材仓库', path: '/exam' }]],
    ['/exam/12', [home, { name: '教材仓库', path: '/exam' }]],
    ['/package', [home, { name: '套餐订阅', path: '/package' }]],
    ['/share', [home, { name: '分享推广', path: '/share' }]],
    ['/profile', [home, { name: '个人中心', path: '/profile' }]],
    ['/profile/edit', [home]],
    ['/login', [home]],
    ['/document', [home]],
    ['/', [home]],
  ])('%s', (path, expected) => {
    expect(breadcrumbItems(path)).toEqual(expected);
  });
});
