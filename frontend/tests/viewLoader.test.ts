import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createViewLoader } from '@/shell/viewLoader';

const table = {
  ExamManagement: [
    '/assets/ExamManagement-a.js',
    '/assets/paper-b.js',
    '/assets/DocumentViewer-c.js',
    '/assets/DocumentViewer-d.css',
    '/assets/ExamManagement-e.css',
  ],
  Dashboard: [
    '/assets/Dashboard-f.js',
    '/assets/DocumentViewer-c.js',
    '/assets/DocumentViewer-d.css',
    '/assets/paper-b.js',
    '/assets/Dashboard-g.css',
  ],
};

function links(): HTMLLinkElement[] {
  return Array.from(document.head.querySelectorAll('link'));
}

function finishStylesheets(event: 'load' | 'error', href?: string): void {
  for (const link of links()) {
    if (link.rel === 'stylesheet' && (!href || link.getAttribute('href') === href)) {
      link.dispatchEvent(new Event(event));
    }
  }
}

beforeEach(() => {
  document.head.innerHTML = '';
});

describe('route-view loader', () => {
  it('adds the listed links, waits for the stylesheets, then imports', async () => {
    const loader = createViewLoader(table);
    const importer = vi.fn(async () => 'module');
    const pending = loader.loadView('ExamManagement', importer);
    await Promise.resolve();
    expect(importer).not.toHaveBeenCalled();
    expect(
      links().map((l) => [l.getAttribute('href'), l.rel, l.getAttribute('as'), l.crossOrigin]),
    ).toEqual([
      ['/assets/ExamManagement-a.js', 'modulepreload', 'script', ''],
      ['/assets/paper-b.js', 'modulepreload', 'script', ''],
      ['/assets/DocumentViewer-c.js', 'modulepreload', 'script', ''],
      ['/assets/DocumentViewer-d.css', 'stylesheet', null, ''],
      ['/assets/ExamManagement-e.css', 'stylesheet', null, ''],
    ]);
    finishStylesheets('load');
    expect(await pending).toBe('module');
    expect(importer).toHaveBeenCalledOnce();
  });

  it('requests each file once in the life of the page', async () => {
    const loader = createViewLoader(table);
    const first = loader.loadView('ExamManagement', async () => 1);
    finishStylesheets('load');
    await first;
    const second = loader.loadView('Dashboard', async () => 2);
    finishStylesheets('load', '/assets/Dashboard-g.css');
    expect(await second).toBe(2);
    expect(links()).toHaveLength(7);
    await loader.loadView('ExamManagement', async () => 3);
    expect(links()).toHaveLength(7);
  });

  it('skips files the document already links to; a stylesheet needs a stylesheet link', async () => {
    document.head.innerHTML =
      '<link rel="modulepreload" href="/assets/Dashboard-f.js">' +
      '<link rel="stylesheet" href="/assets/DocumentViewer-d.css">' +
      '<link rel="preload" href="/assets/Dashboard-g.css">';
    const loader = createViewLoader(table);
    const pending = loader.loadView('Dashboard', async () => 'ok');
    expect(links().map((l) => l.getAttribute('href'))).toEqual([
      '/assets/Dashboard-f.js',
      '/assets/DocumentViewer-d.css',
      '/assets/Dashboard-g.css',
      '/assets/DocumentViewer-c.js',
      '/assets/paper-b.js',
      '/assets/Dashboard-g.css',
    ]);
    links()[5].dispatchEvent(new Event('load'));
    expect(await pending).toBe('ok');
  });

  it('a stylesheet that fails rejects the load and is tried again next time', async () => {
    const loader = createViewLoader(table);
    const importer = vi.fn(async () => 'view');
    const failed = loader.loadView('ExamManagement', importer);
    finishStylesheets('load', '/assets/DocumentViewer-d.css');
    finishStylesheets('error', '/assets/ExamManagement-e.css');
    await expect(failed).rejects.toThrow('Unable to preload CSS for /assets/ExamManagement-e.css');
    expect(importer).not.toHaveBeenCalled();
    expect(links().some((l) => l.getAttribute('href') === '/assets/ExamManagement-e.css')).toBe(
      false,
    );

    const retried = loader.loadView('ExamManagement', importer);
    expect(links().filter((l) => l.rel === 'stylesheet')).toHaveLength(2);
    finishStylesheets('load', '/assets/ExamManagement-e.css');
    expect(await retried).toBe('view');
  });

  it('a view still loading its stylesheet is not imported by a second navigation early', async () => {
    const loader = createViewLoader(table);
    const importer = vi.fn(async () => 'v');
    const a = loader.loadView('ExamManagement', importer);
    const b = loader.loadView('ExamManagement', importer);
    await Promise.resolve();
    expect(importer).not.toHaveBeenCalled();
    finishStylesheets('load');
    await Promise.all([a, b]);
    expect(importer).toHaveBeenCalledTimes(2);
  });

  it('a view without entries is imported at once', async () => {
    const loader = createViewLoader({});
    expect(await loader.loadView('Profile', async () => 'p')).toBe('p');
    expect(links()).toHaveLength(0);
  });

  it('loads every view but the exempt ones after the prerequisite, started on first need', async () => {
    const loader = createViewLoader({});
    let finish!: () => void;
    const prerequisite = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    loader.requireBefore(prerequisite, ['WechatLogin']);
    expect(await loader.loadView('WechatLogin', async () => 'login')).toBe('login');
    expect(prerequisite).not.toHaveBeenCalled();
    const importer = vi.fn(async () => 'profile');
    const pending = loader.loadView('Profile', importer);
    await Promise.resolve();
    expect(prerequisite).toHaveBeenCalledOnce();
    expect(importer).not.toHaveBeenCalled();
    finish();
    expect(await pending).toBe('profile');
  });
});
