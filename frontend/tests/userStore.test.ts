import { beforeEach, describe, expect, it, vi } from 'vitest';

async function freshStore() {
  vi.resetModules();
  return import('@/core/userStore');
}

beforeEach(() => localStorage.clear());

describe('userStore', () => {
  it('loads the stored record when the module loads', async () => {
    localStorage.setItem('user_info', '{"id":3,"nickname":"甲"}');
    const { userStore, useUserStore } = await freshStore();
    expect(userStore.user).toEqual({ id: 3, nickname: '甲' });
    expect(useUserStore().isLoggedIn()).toBe(true);
  });

  it('starts empty on malformed stored JSON', async () => {
    localStorage.setItem('user_info', 'not json');
    const { userStore } = await freshStore();
    expect(userStore.user).toBeNull();
  });

  it('accessors share one state', async () => {
    const { useUserStore } = await freshStore();
    const a = useUserStore();
    const b = useUserStore();
    a.setUser({ id: 1 });
    expect(b.user).toEqual({ id: 1 });
    b.user = { id: 2 };
    expect(a.user).toEqual({ id: 2 });
    a.clearUser();
    expect(b.user).toBeNull();
    expect(b.isLoggedIn()).toBe(false);
  });

  it('refreshFromAuth keeps the user when nothing is stored and clears it on bad JSON', async () => {
    const { useUserStore } = await freshStore();
    const store = useUserStore();
    store.setUser({ id: 5 });
    store.refreshFromAuth();
    expect(store.user).toEqual({ id: 5 });
    localStorage.setItem('user_info', '{"id":6}');
    store.refreshFromAuth();
    expect(store.user).toEqual({ id: 6 });
    localStorage.setItem('user_info', '{');
    store.refreshFromAuth();
    expect(store.user).toBeNull();
  });

  it('a logout leaves the store as it is', async () => {
    const { useUserStore } = await freshStore();
    const { default: AuthService } = await import('@/core/auth');
    const store = useUserStore();
    AuthService.saveLoginInfo('t', { id: 8 });
    store.refreshFromAuth();
    vi.spyOn(console, 'log').mockImplementation(() => {});
    AuthService.logout();
    store.refreshFromAuth();
    expect(store.user).toEqual({ id: 8 });
  });
});
