import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  NO_INVITE_CODE,
  ShareCopier,
  buildShareText,
  inviteCodeOf,
  rewardFrom,
  writeClipboard,
} from '@/views/SharePage/share';
import { LINKS } from '@/core/config';
import { mount } from '@vue/test-utils';
import ElementPlus from 'element-plus';
import { FakeService, deferred, ok, signIn } from './fakeService';

describe('share text', () => {
  it('carries the website address and the code between the fixed pieces', () => {
    expect(buildShareText('482913', 'http://127.0.0.1:8787/')).toBe(
      '给你推荐个教辅软件，初中全科同步练习，名校试卷都可以免费下载。用电脑打开这个网站' +
        'http://127.0.0.1:8787/' +
        '，下载客户端安装就可以了。注册的时候填写邀请码482913，有赠送下载劵。',
    );
    expect(buildShareText('482913')).toContain(LINKS.WEBSITE_URL + '，下载客户端');
  });

  it.each([
    [{ id: 1, invite_code: '482913' }, '482913'],
    [{ id: 1, invite_code: '' }, NO_INVITE_CODE],
    [null, 'xxxxxx'],
  ])('the code of %j is %s', (user, code) => {
    expect(inviteCodeOf(user)).toBe(code);
  });

  it.each([
    [
      'a full reward',
      { success: true, data: { share: { sharer: { preview_points: 2, download_points: 1 } } } },
      { preview: 2, download: 1 },
    ],
    [
      'download points only',
      { success: true, data: { share: { sharer: { download_points: 2 } } } },
      { preview: 0, download: 2 },
    ],
    [
      'no share record',
      { success: true, data: { normal: {}, vip: {} } },
      { preview: 5, download: 5 },
    ],
    [
      'a failed request',
      { success: false, data: null, message: '失败' },
      { preview: 5, download: 5 },
    ],
  ])('reward from %s', (_name, result, reward) => {
    expect(rewardFrom(result as never, { preview: 5, download: 5 })).toEqual(reward);
  });
});

describe('copying', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  it('without the asynchronous clipboard, copies through a temporary text area', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: undefined });
    let copied = '';
    const exec = vi.fn(() => {
      const area = document.querySelector('textarea');
      copied = area ? area.value.slice(area.selectionStart, area.selectionEnd) : '';
      return true;
    });
    Object.defineProperty(document, 'execCommand', { value: exec, configurable: true });
    const toasts = { success: vi.fn(), error: vi.fn() };
    await new ShareCopier(toasts).copyToClipboard('482913', '邀请码已复制到剪贴板');
    expect(exec).toHaveBeenCalledWith('copy');
    expect(copied).toBe('482913');
    expect(document.querySelector('textarea')).toBeNull();
    expect(toasts.success).toHaveBeenCalledWith('邀请码已复制到剪贴板');
  });

  it('a refused copy command is a failure', async () => {
    vi.stubGlobal('navigator', { ...navigator, clipboard: undefined });
    Object.defineProperty(document, 'execCommand', { value: () => false, configurable: true });
    await expect(writeClipboard('x')).rejects.toThrow();
    expect(document.querySelector('textarea')).toBeNull();
  });

  it('copies once while a copy runs, and reports a failed write', async () => {
    const pending = deferred<void>();
    const write = vi.fn(() => pending.promise);
    const toasts = { success: vi.fn(), error: vi.fn() };
    const copier = new ShareCopier(toasts, write);
    const first = copier.copyToClipboard('text', '分享文案已复制到剪贴板');
    expect(copier.copying.value).toBe(true);
    await copier.copyToClipboard('text', '分享文案已复制到剪贴板');
    expect(write).toHaveBeenCalledTimes(1);
    pending.resolve();
    await first;
    expect(copier.copying.value).toBe(false);
    expect(toasts.success).toHaveBeenCalledTimes(1);

    write.mockRejectedValueOnce(new Error('denied'));
    await copier.copyToClipboard('text', '分享文案已复制到剪贴板');
    expect(toasts.error).toHaveBeenCalledWith('复制失败，请手动复制');
    expect(copier.copying.value).toBe(false);
  });
});

describe('SharePage', () => {
  beforeEach(() => {
    localStorage.clear();
  });

  it('follows a refreshed user record and shows the reward', async () => {
    const service = new FakeService();
    service.on('GET /point/rules/max', () =>
      ok({ normal: {}, vip: {}, share: { sharer: { preview_points: 2, download_points: 1 } } }),
    );
    service.on('GET /user/profile', () => ok({ id: 1, invite_code: '777777' }));
    signIn();
    localStorage.setItem('user_info', JSON.stringify({ id: 1, invite_code: '111111' }));
    vi.resetModules();
    const { default: SharePage } = await import('@/views/SharePage/SharePage.vue');
    const wrapper = mount(SharePage, { global: { plugins: [ElementPlus] } });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(wrapper.get('[data-testid="share-invite-code"]').text()).toBe('111111');
    expect(wrapper.get('[data-testid="share-reward-hint"]').text()).toMatch(/下载卷1和浏览卷2$/);
    const refresh = wrapper.findAll('button').find((b) => b.text() === '刷新文案');
    await refresh!.trigger('click');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(wrapper.get('[data-testid="share-invite-code"]').text()).toBe('777777');
    const area = wrapper.get('textarea[data-testid="share-text"]').element as HTMLTextAreaElement;
    expect(area.value).toContain('注册的时候填写邀请码777777，有赠送下载劵。');
    wrapper.unmount();
  });
});
