import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Poller } from '@/core/poller';
import { LatestRequest } from '@/core/latest';

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('Poller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('ticks every interval, first after one interval, and stops at the limit once', async () => {
    const tick = vi.fn();
    const onLimit = vi.fn();
    const p = new Poller(tick, { intervalMs: 5000, maxTicks: 3, onLimit });
    p.start();
    await vi.advanceTimersByTimeAsync(4999);
    expect(tick).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(tick).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(tick).toHaveBeenCalledTimes(3);
    expect(onLimit).toHaveBeenCalledTimes(1);
    expect(p.active).toBe(false);
  });

  it('never overlaps a slow tick', async () => {
    const gate = deferred<void>();
    const tick = vi.fn(() => gate.promise);
    const p = new Poller(tick, { intervalMs: 1000 });
    p.start();
    await vi.advanceTimersByTimeAsync(5000);
    expect(tick).toHaveBeenCalledTimes(1);
    gate.resolve();
    await vi.advanceTimersByTimeAsync(1000);
    expect(tick).toHaveBeenCalledTimes(2);
    p.dispose();
  });

  it('stays stopped once disposed, even when a tick was in flight', async () => {
    const gate = deferred<void>();
    const tick = vi.fn(() => gate.promise);
    const onLimit = vi.fn();
    const p = new Poller(tick, { intervalMs: 1000, maxTicks: 1, onLimit });
    p.start();
    await vi.advanceTimersByTimeAsync(1000);
    p.dispose();
    gate.resolve();
    await vi.advanceTimersByTimeAsync(10_000);
    p.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(tick).toHaveBeenCalledTimes(1);
    expect(onLimit).not.toHaveBeenCalled();
  });

  it('with overlap, starts every tick on time while earlier ones still wait', async () => {
    const gates: Array<ReturnType<typeof deferred<void>>> = [];
    const tick = vi.fn(() => {
      const gate = deferred<void>();
      gates.push(gate);
      return gate.promise;
    });
    const p = new Poller(tick, { intervalMs: 1000, overlap: true, maxTicks: 3 });
    p.start();
    await vi.advanceTimersByTimeAsync(3000);
    expect(tick).toHaveBeenCalledTimes(3);
    expect(p.busy).toBe(true);
    gates.forEach((g) => g.resolve());
    await vi.advanceTimersByTimeAsync(5000);
    expect(tick).toHaveBeenCalledTimes(3);
    expect(p.busy).toBe(false);
    expect(p.active).toBe(false);
  });

  it('stops when a tick answers false and survives a throwing tick', async () => {
    let n = 0;
    const p = new Poller(
      () => {
        n += 1;
        if (n === 1) throw new Error('network');
        return n < 3;
      },
      { intervalMs: 100, immediate: true },
    );
    p.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(n).toBe(3);
    expect(p.active).toBe(false);
  });
});

describe('LatestRequest', () => {
  it('drops an older answer that arrives after a newer one', async () => {
    const latest = new LatestRequest();
    const shown: string[] = [];
    const older = deferred<string>();
    const newer = deferred<string>();
    const a = latest.run(
      () => older.promise,
      (v) => shown.push(v),
    );
    const b = latest.run(
      () => newer.promise,
      (v) => shown.push(v),
    );
    newer.resolve('new');
    older.resolve('old');
    expect(await b).toBe(true);
    expect(await a).toBe(false);
    expect(shown).toEqual(['new']);
  });

  it('in order: a slow answer still lands unless a newer one landed first', async () => {
    const latest = new LatestRequest();
    const shown: string[] = [];
    const show = (v: string) => shown.push(v);
    const [a, b, c] = [deferred<string>(), deferred<string>(), deferred<string>()];
    const ra = latest.runInOrder(() => a.promise, show);
    const rb = latest.runInOrder(() => b.promise, show);
    const rc = latest.runInOrder(() => c.promise, show);
    // The oldest answer comes first while two newer requests are still out: it is shown.
    a.resolve('a');
    expect(await ra).toBe(true);
    c.resolve('c');
    b.resolve('b');
    expect(await rc).toBe(true);
    expect(await rb).toBe(false);
    expect(shown).toEqual(['a', 'c']);
    // Invalidated: answers to requests issued before are dropped.
    const d = deferred<string>();
    const rd = latest.runInOrder(() => d.promise, show);
    latest.invalidate();
    d.resolve('d');
    expect(await rd).toBe(false);
  });

  it('makes every ticket stale on invalidate and dispose', () => {
    const latest = new LatestRequest();
    const t1 = latest.next();
    expect(t1.current).toBe(true);
    latest.invalidate();
    expect(t1.current).toBe(false);
    const t2 = latest.next();
    latest.dispose();
    expect(t2.current).toBe(false);
    expect(latest.next().current).toBe(false);
  });
});
