import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Toasts } from '@/core/toast';
import { readWithProgress, type Progress } from '@/core/progressReader';
import {
  DOWNLOADS_KEY,
  DownloadManager,
  MAX_DOWNLOADS,
  type DownloadDeps,
  type HostDownloads,
  type PaperFile,
} from '@/services/downloads';
import { buttonLabel, percent, stateText } from '@/shell/downloadsView';

/** A response whose body arrives in the given chunks, each when `next()` is called. */
function trickle(chunks: string[], headers: Record<string, string> = {}) {
  const encoder = new TextEncoder();
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
  let sent = 0;
  return {
    response: new Response(body, { headers }),
    next() {
      if (sent < chunks.length) controller.enqueue(encoder.encode(chunks[sent++]));
      if (sent === chunks.length) controller.close();
    },
    fail(error: Error) {
      controller.error(error);
    },
  };
}

describe('reading a file with progress', () => {
  it('reports every chunk against Content-Length and returns the whole body', async () => {
    const seen: Progress[] = [];
    const { response, next } = trickle(['abc', 'de', 'fgh'], { 'Content-Length': '8' });
    const done = readWithProgress(response, (p) => seen.push({ ...p }));
    for (let i = 0; i < 3; i++) next();
    const blob = await done;
    const text = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsText(blob);
    });
    expect(text).toBe('abcdefgh');
    expect(seen.map((p) => p.received)).toEqual([0, 3, 5, 8]);
    expect(seen.every((p) => p.total === 8)).toBe(true);
  });

  it.each([
    ['missing', {}],
    ['not a number', { 'Content-Length': 'lots' }],
  ])('a %s length leaves the total unknown', async (_name, headers) => {
    const seen: Progress[] = [];
    const { response, next } = trickle(['x'], headers);
    const done = readWithProgress(response, (p) => seen.push({ ...p }));
    next();
    await done;
    expect(seen.at(-1)).toEqual({ received: 1, total: null });
  });

  it('an aborted request rejects the read', async () => {
    const { response, next, fail } = trickle(['a', 'b']);
    const done = readWithProgress(response, () => undefined);
    next();
    fail(new DOMException('aborted', 'AbortError'));
    await expect(done).rejects.toMatchObject({ name: 'AbortError' });
  });
});

const PAPER: PaperFile = { id: 7, name: '期中卷', fileName: '期中卷.pdf', filePath: '初中/数学' };
const DAY = new Date(2026, 11, 15, 10, 0).getTime();

class FakeHost implements HostDownloads {
  calls: string[] = [];
  listeners = new Map<string, (payload: unknown) => void>();
  expect(entry: string, url: string) {
    this.calls.push(`expect ${entry} ${url}`);
  }
  open(entry: string) {
    this.calls.push(`open ${entry}`);
  }
  show(entry: string) {
    this.calls.push(`show ${entry}`);
  }
  forget(entry: string) {
    this.calls.push(`forget ${entry}`);
  }
  list() {
    this.calls.push('list');
  }
  on(event: string, callback: (payload: unknown) => void) {
    this.listeners.set(event, callback);
    return () => undefined;
  }
  emit(event: string, payload: unknown) {
    this.listeners.get(event)?.(payload);
  }
}

describe('the download list', () => {
  let now: number;
  let stored: Record<string, string>;
  let shown: string[];
  let charges: number;
  let fetches: Array<{ url: string; signal: AbortSignal }>;
  let respond: (url: string, signal: AbortSignal) => Promise<Response>;
  let handed: string[];
  let ids: number;

  function deps(host: HostDownloads | null = null): DownloadDeps {
    const toasts: Toasts = {
      success: (m) => void shown.push(`success:${m}`),
      error: (m) => void shown.push(`error:${m}`),
      warning: (m) => void shown.push(`warning:${m}`),
      info: (m) => void shown.push(`info:${m}`),
    };
    return {
      fetchFile: (url, signal) => {
        fetches.push({ url, signal });
        return respond(url, signal);
      },
      handOver: (_blob, name, announce) => {
        handed.push(name);
        announce(`blob:test/${handed.length}`);
        return () => undefined;
      },
      host,
      storage: {
        getItem: (key) => stored[key] ?? null,
        setItem: (key, value) => void (stored[key] = value),
      },
      now: () => now,
      toasts,
      chargeDownload: async () => {
        charges += 1;
        return true;
      },
      newEntry: () => `d${++ids}`,
    };
  }

  beforeEach(() => {
    now = DAY;
    stored = {};
    shown = [];
    charges = 0;
    fetches = [];
    handed = [];
    ids = 0;
    respond = async () => new Response('bytes', { headers: { 'Content-Length': '5' } });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => vi.restoreAllMocks());

  it('a failed file request keeps the paid entry; retried the same day it is not charged again', async () => {
    const m = new DownloadManager(deps());
    respond = async () => new Response('', { status: 502 });
    await expect(m.start(PAPER, now)).rejects.toThrow('下载失败: 502');
    expect(m.entries[0]).toMatchObject({ state: 'failed', reason: '下载失败: 502' });
    expect(stateText(m.entries[0])).toBe('失败：下载失败: 502');

    respond = async () => new Response('bytes');
    now = new Date(2026, 11, 15, 23, 59).getTime();
    await m.retry('d1');
    expect(charges).toBe(0);
    expect(m.entries).toHaveLength(1);
    expect(m.entries[0]).toMatchObject({ state: 'done', savedName: '期中卷.pdf', size: 5 });
    expect(handed).toEqual(['期中卷.pdf']);
  });

  it('a retry on a later day is charged again, once', async () => {
    const m = new DownloadManager(deps());
    respond = async () => new Response('', { status: 500 });
    await m.start(PAPER, now).catch(() => undefined);
    now = new Date(2026, 11, 16, 0, 1).getTime();
    await m.retry('d1');
    expect(charges).toBe(1);
    expect(m.entries[0].chargedAt).toBe(now);
    // Still failing: a second retry that day is free.
    await m.retry('d1');
    expect(charges).toBe(1);
  });

  it('cancelling aborts the request; the cancelled entry retries free', async () => {
    const m = new DownloadManager(deps());
    const pending = trickle(['ab', 'cd'], { 'Content-Length': '4' });
    respond = async (_url, signal) => {
      signal.addEventListener('abort', () => pending.fail(new DOMException('x', 'AbortError')));
      return pending.response;
    };
    const run = m.start(PAPER, now);
    pending.next();
    await vi.waitFor(() => expect(m.entries[0].received).toBe(2));
    expect(percent(m.entries[0])).toBe(50);
    expect(m.runningCount.value).toBe(1);
    expect(buttonLabel(m.runningCount.value)).toBe('下载列表，1 个下载进行中');
    m.cancel('d1');
    await expect(run).resolves.toBe('cancelled');
    expect(fetches[0].signal.aborted).toBe(true);
    expect(m.entries[0].state).toBe('cancelled');
    expect(handed).toEqual([]);
    respond = async () => new Response('abcd');
    await m.retry('d1');
    expect(charges).toBe(0);
    expect(m.entries[0].state).toBe('done');
  });

  it('keeps the newest 100 across a restart; an interrupted one comes back failed', async () => {
    const m = new DownloadManager(deps());
    for (let i = 0; i < MAX_DOWNLOADS + 2; i++) {
      await m.start({ ...PAPER, name: `卷${i}` }, now);
    }
    let hang!: () => void;
    respond = () => new Promise((resolve) => (hang = () => resolve(new Response('x'))));
    void m.start({ ...PAPER, name: '最新' }, now);
    const again = new DownloadManager(deps());
    expect(again.entries).toHaveLength(MAX_DOWNLOADS);
    expect(again.entries[0]).toMatchObject({ name: '最新', state: 'failed', reason: '下载被中断' });
    expect(again.entries[1].name).toBe(`卷${MAX_DOWNLOADS + 1}`);
    expect(again.entries.at(-1)!.name).toBe('卷3');
    hang();
  });

  it('a start with nothing to keep leaves the storage untouched', () => {
    const host = new FakeHost();
    new DownloadManager(deps(host));
    host.emit('downloads', []);
    expect(stored).toEqual({});
  });

  it('an unreadable stored list is an empty one', () => {
    stored[DOWNLOADS_KEY] = '{not json';
    expect(new DownloadManager(deps()).entries).toHaveLength(0);
  });

  it('with a host: saved where the host says, opened by entry, deleted files offered again', async () => {
    const host = new FakeHost();
    const m = new DownloadManager(deps(host));
    expect(m.canOpenFiles).toBe(true);
    await m.start(PAPER, now);
    expect(host.calls).toEqual(['list', 'expect d1 blob:test/1']);
    expect(m.entries[0]).toMatchObject({ state: 'running', saving: true });
    host.emit('download', {
      entry: 'd1',
      state: 'saved',
      path: '/home/ann/下载/期中卷 (1).pdf',
      name: '期中卷 (1).pdf',
      folder: '下载',
      size: 5,
    });
    expect(m.entries[0]).toMatchObject({
      state: 'done',
      savedName: '期中卷 (1).pdf',
      hostSaved: true,
    });
    expect(shown).toContain('success:已保存到 下载/期中卷 (1).pdf');
    expect(m.announcement.value).toBe('试卷 期中卷 已保存到 下载/期中卷 (1).pdf');
    m.open('d1');
    m.show('d1');
    m.open('nope');
    expect(host.calls.slice(2)).toEqual(['open d1', 'show d1']);

    // After a restart the host reports the file gone: 文件已删除, and 重新下载 is a paid download.
    const host2 = new FakeHost();
    const again = new DownloadManager(deps(host2));
    host2.emit('downloads', [{ entry: 'd1', exists: false }]);
    expect(stateText(again.entries[0])).toBe('文件已删除');
    again.open('d1');
    expect(host2.calls).toEqual(['list']);
    await again.redownload('d1');
    expect(charges).toBe(1);
    expect(again.entries).toHaveLength(2);
  });

  it('a host that failed to save marks the entry failed, to be retried free', async () => {
    const host = new FakeHost();
    const m = new DownloadManager(deps(host));
    await m.start(PAPER, now);
    host.emit('download', { entry: 'd1', state: 'failed', reason: 'disk full' });
    expect(m.entries[0]).toMatchObject({ state: 'failed', reason: '保存失败: disk full' });
    await m.retry('d1');
    expect(charges).toBe(0);
    expect(host.calls.at(-1)).toBe('expect d1 blob:test/2');
  });
});
