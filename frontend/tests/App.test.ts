import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createApp } from 'vue';
import { createMemoryHistory } from 'vue-router';
import * as Icons from '@element-plus/icons-vue';
import App from '@/shell/App.vue';
import { LINKS } from '@/core/config';
import { installFullUi, installUi } from '@/shell/installUi';
import { createAppRouter, type GuardAuth } from '@/shell/router';

const signedIn: GuardAuth = { isLoggedIn: () => true, tryAutoLogin: async () => true };

let runtime: Record<string, ReturnType<typeof vi.fn>>;
let wrapper: VueWrapper | undefined;

async function mountAt(path: string) {
  const router = createAppRouter(createMemoryHistory(), signedIn);
  await router.push(path);
  wrapper = mount(App, {
    attachTo: document.body,
    // The card and the catalogue talk to the service; the shell's tests only need their slots.
    global: {
      plugins: [router, { install: installUi }],
      stubs: { UserInfoCard: true, ExamManagement: true },
    },
  });
  await flushPromises();
  return { wrapper, router };
}

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  // A view's loader may start the view's first requests; here they go nowhere.
  vi.stubGlobal(
    'fetch',
    vi.fn(() => new Promise<Response>(() => undefined)),
  );
  runtime = {
    WindowMinimise: vi.fn(),
    WindowToggleMaximise: vi.fn(),
    Quit: vi.fn(),
    BrowserOpenURL: vi.fn(),
  };
  vi.stubGlobal('runtime', runtime);
});

afterEach(() => {
  wrapper?.unmount();
  wrapper = undefined;
});

it('registers the menu icons first, then every icon of the set under its own name', async () => {
  const app = createApp({});
  installUi(app);
  for (const name of ['TrendCharts', 'Document', 'ShoppingBag', 'Share', 'User']) {
    expect(app.component(name), name).toBeDefined();
  }
  await installFullUi(app);
  for (const name of Object.keys(Icons)) expect(app.component(name), name).toBeDefined();
});

describe('title bar', () => {
  it('shows the title and marks the drag region on mount', async () => {
    const { wrapper } = await mountAt('/exam');
    expect(wrapper.find('.app-title').text()).toBe('Lumora - 墨川教材助手');
    const drag = (selector: string) =>
      (wrapper.find(selector).element as HTMLElement).style.getPropertyValue('--nimbo-draggable');
    expect(drag('.title-bar')).toBe('drag');
    expect(drag('.window-controls')).toBe('no-drag');
    for (const button of wrapper.findAll('.control-btn')) {
      expect((button.element as HTMLElement).style.getPropertyValue('--nimbo-draggable')).toBe(
        'no-drag',
      );
    }
  });

  it.each([
    ['.service-btn', 'BrowserOpenURL', [LINKS.CUSTOMER_SERVICE_URL]],
    ['.minimize-btn', 'WindowMinimise', []],
    ['.maximize-btn', 'WindowToggleMaximise', []],
    ['.close-btn', 'Quit', []],
  ])('%s calls %s on the host', async (selector, op, args) => {
    const { wrapper } = await mountAt('/exam');
    await wrapper.find(selector).trigger('click');
    expect(runtime[op]).toHaveBeenCalledExactlyOnceWith(...args);
    for (const other of Object.keys(runtime)) {
      if (other !== op) expect(runtime[other]).not.toHaveBeenCalled();
    }
  });

  it('a double-click on the bar toggles maximise; one on a button does not', async () => {
    const { wrapper } = await mountAt('/exam');
    await wrapper.find('.app-title').trigger('dblclick');
    expect(runtime.WindowToggleMaximise).toHaveBeenCalledOnce();
    await wrapper.find('.minimize-btn').trigger('dblclick');
    expect(runtime.WindowToggleMaximise).toHaveBeenCalledOnce();
  });

  it('without a host, window operations are logged and customer service opens a window', async () => {
    vi.stubGlobal('runtime', undefined);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const open = vi.spyOn(window, 'open').mockImplementation(() => null);
    const { wrapper } = await mountAt('/exam');
    await wrapper.find('.minimize-btn').trigger('click');
    await wrapper.find('.maximize-btn').trigger('click');
    await wrapper.find('.close-btn').trigger('click');
    expect(error.mock.calls.map((c) => c[0])).toEqual([
      '最小化窗口失败:',
      '最大化窗口失败:',
      '关闭窗口失败:',
    ]);
    await wrapper.find('.service-btn').trigger('click');
    expect(open).toHaveBeenCalledExactlyOnceWith(LINKS.CUSTOMER_SERVICE_URL, '_blank');
  });
});

describe('sidebar', () => {
  const visible = (w: VueWrapper, selector: string) =>
    w.findAll(selector).map((el) => (el.element as HTMLElement).style.display !== 'none');

  it('collapsing hides card, heading and labels but keeps icons and the toggle', async () => {
    const { wrapper } = await mountAt('/exam');
    const toggle = wrapper.find('.sidebar-toggle');
    expect(toggle.attributes('aria-label')).toBe('收起导航栏');
    expect(visible(wrapper, '.menu-label')).toEqual([true, true, true, true, true]);
    await toggle.trigger('click');
    expect(wrapper.find('.sidebar').classes()).toContain('collapsed');
    expect(visible(wrapper, '.menu-label')).toEqual([false, false, false, false, false]);
    expect(visible(wrapper, '.sidebar-heading')).toEqual([false]);
    // The card is unmounted, not hidden, so its periodic refresh stops.
    expect(wrapper.find('.user-card-slot').exists()).toBe(false);
    expect(wrapper.findAll('.menu-icon svg')).toHaveLength(5);
    expect(wrapper.find('.sidebar-toggle').attributes('aria-label')).toBe('展开导航栏');
    // Entries showing only their icons are still named.
    expect(wrapper.findAll('.menu-item').map((a) => a.attributes('aria-label'))).toEqual([
      '教材看板',
      '教材仓库',
      '套餐订阅',
      '分享推广',
      '个人中心',
    ]);
    await wrapper.find('.sidebar-toggle').trigger('click');
    expect(visible(wrapper, '.menu-label')).toEqual([true, true, true, true, true]);
  });

  it('a menu click navigates and moves the highlight', async () => {
    const { wrapper, router } = await mountAt('/exam');
    expect(wrapper.find('.menu-item.active').attributes('data-menu')).toBe('exam');
    await wrapper.find('[data-menu="package"]').trigger('click');
    // The page's module is loaded on first use, which takes a while on a busy machine.
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe('/package'), {
      timeout: 10_000,
    });
    await flushPromises();
    expect(wrapper.find('.menu-item.active').attributes('data-menu')).toBe('package');
  });
});

describe('breadcrumb', () => {
  it.each([
    ['/exam', ['首页', '教材仓库']],
    ['/profile', ['首页', '个人中心']],
    ['/document', ['首页']],
  ])('on %s', async (path, names) => {
    const { wrapper } = await mountAt(path);
    const items = wrapper.findAll('.el-breadcrumb__item');
    expect(items.map((i) => i.find('.el-breadcrumb__inner').text())).toEqual(names);
    expect(items.at(-1)!.find('.breadcrumb-current').exists()).toBe(true);
    // Every item but the last is a real link, reachable by Tab.
    expect(items.at(-1)!.find('a').exists()).toBe(false);
    if (names.length > 1) expect(items[0].find('a').attributes('href')).toBe('/');
  });

  it('on /document the menu highlights the store', async () => {
    const { wrapper } = await mountAt('/document');
    expect(wrapper.find('.menu-item.active').attributes('data-menu')).toBe('exam');
  });
});
