import { afterEach, describe, expect, it, vi } from 'vitest';
import { pageStartScript, storedSessionScript } from '@/tooling/firstScreenPage';
import { dropPageStart, takePageStart } from '@/core/pageStart';
import { fetchWithTimeout } from '@/core/api';
import { makeToken } from './support/tokens';

const URLS = [
  'https://api.test/api/folder/tree',
  'https://api.test/api/user/qrcodes',
  'https://api.test/api/paper/list?page=1&page_size=100',
];
const PRELOADS = [
  '/assets/Catalogue-a.js',
  '/assets/shared-b.js',
  '/assets/Catalogue-c.css',
  '/assets/pdf-d.png',
];

/** Runs the inline scripts as the page does, with `fetch` answering only when told to. */
function startPage(session: string | null, user: object | null = null) {
  localStorage.clear();
  if (session !== null) localStorage.setItem('auth_token', session);
  if (user) localStorage.setItem('user_info', JSON.stringify(user));
  document.documentElement.removeAttribute('data-stored-session');
  document.head.innerHTML = '';
  const sent: { url: string; auth: string; answer(status?: number): void; fail(): void }[] = [];
  vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
    return new Promise<Response>((resolve, reject) => {
      sent.push({
        url,
        auth: (init?.headers as Record<string, string> | undefined)?.Authorization ?? '',
        answer: (status = 200) => resolve(new Response(`{"url":"${url}"}`, { status })),
        fail: () => reject(new TypeError('network')),
      });
    });
  });
  new Function(storedSessionScript() + pageStartScript({ urls: URLS, preloads: PRELOADS }))();
  return sent;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  dropPageStart();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('the page start of a stored session', () => {
  const token = makeToken({ exp: Math.floor(Date.now() / 1000) + 600 });

  it('asks tree, codes and list one after another, each once the one before has answered', async () => {
    const sent = startPage(token);
    expect(sent.map((s) => s.url)).toEqual([URLS[0]]);
    expect(sent[0].auth).toBe(`Bearer ${token}`);
    sent[0].answer();
    await settle();
    expect(sent.map((s) => s.url)).toEqual(URLS.slice(0, 2));
    // A failed step does not keep the next one back, as in the app's own opening.
    sent[1].fail();
    await settle();
    expect(sent.map((s) => s.url)).toEqual(URLS);
  });

  it('preloads the catalogue view, its pictures and the stored user picture, nothing else', () => {
    startPage(token, { avatar: 'https://cdn.test/a.png' });
    const links = [...document.head.querySelectorAll('link')].map((l) => [
      l.rel,
      l.getAttribute('as'),
      l.getAttribute('href'),
    ]);
    expect(links).toEqual([
      ['modulepreload', null, PRELOADS[0]],
      ['modulepreload', null, PRELOADS[1]],
      ['preload', 'style', PRELOADS[2]],
      ['preload', 'image', PRELOADS[3]],
      ['preload', 'image', 'https://cdn.test/a.png'],
    ]);
    startPage(token, { avatar: 'javascript:alert(1)' });
    expect(document.head.querySelectorAll('link[as="image"]')).toHaveLength(1);
  });

  it('starts nothing without a session, with an expired one, or off the start page', () => {
    expect(startPage(null)).toEqual([]);
    expect(startPage(makeToken({ exp: 1 }))).toEqual([]);
    expect(window.__lumoraPageStart).toBeUndefined();
    window.history.replaceState(null, '', '/exam?folderName=x');
    try {
      expect(startPage(token)).toEqual([]);
    } finally {
      window.history.replaceState(null, '', '/');
    }
  });

  it('hands each answer once to the same GET of the same session, then the app asks itself', async () => {
    const sent = startPage(token);
    sent[0].answer();
    const first = await fetchWithTimeout(URLS[0], { headers: {} });
    expect(await first.json()).toEqual({ url: URLS[0] });
    // Taken already: a second request goes out.
    void fetchWithTimeout(URLS[0]);
    expect(sent.filter((s) => s.url === URLS[0])).toHaveLength(2);
    // Not a GET, or another session: not its answer.
    expect(takePageStart(URLS[1], { method: 'POST' })).toBeNull();
    localStorage.setItem('auth_token', 'another');
    expect(takePageStart(URLS[1])).toBeNull();
    localStorage.setItem('auth_token', token);
    dropPageStart();
    expect(takePageStart(URLS[2])).toBeNull();
  });
});
