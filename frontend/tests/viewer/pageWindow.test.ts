import { describe, expect, it, vi } from 'vitest';
import { OWED_AT_ONCE, PageWindow, type ObserverFactory } from '@/views/DocumentViewer/pageWindow';

/** Observers the test drives: `near` has the margin, `view` has none. */
function harness(pages = 40) {
  const callbacks: { near?: IntersectionObserverCallback; view?: IntersectionObserverCallback } =
    {};
  const observed: Element[] = [];
  const factory: ObserverFactory = (callback, options) => {
    if (options.rootMargin) callbacks.near = callback;
    else callbacks.view = callback;
    return { observe: (slot) => observed.push(slot), disconnect: vi.fn() };
  };
  const released: number[] = [];
  // The test says when a frame ends.
  let tasks: (() => void)[] = [];
  const frame = () => {
    const due = tasks;
    tasks = [];
    for (const task of due) task();
  };
  const window = new PageWindow(
    (page) => released.push(page),
    factory,
    (task) => {
      tasks.push(task);
      return () => (tasks = tasks.filter((t) => t !== task));
    },
  );
  const slots = Array.from({ length: pages }, (_, i) => {
    const slot = document.createElement('div');
    slot.dataset.page = String(i + 1);
    return slot;
  });
  const report = (kind: 'near' | 'view', state: Record<number, boolean>) => {
    const entries = Object.entries(state).map(
      ([page, isIntersecting]) =>
        ({
          target: slots[Number(page) - 1],
          isIntersecting,
        }) as unknown as IntersectionObserverEntry,
    );
    callbacks[kind]!(entries, {} as IntersectionObserver);
  };
  /** The view rests on `pages`, with `near` pages around it; every other page leaves. */
  const scrollTo = (view: number[], near: number[]) => {
    const all = (set: number[]) =>
      Object.fromEntries(slots.map((_, i) => [i + 1, set.includes(i + 1)]));
    report('near', all([...view, ...near]));
    report('view', all(view));
    frame();
  };
  const drawAll = () => {
    for (const page of [...window.held]) window.markDrawn(page);
    frame();
  };
  const draw = (page: number) => {
    window.markDrawn(page);
    frame();
  };
  return { window, slots, released, scrollTo, drawAll, draw, observed };
}

const held = (w: PageWindow) => [...w.held].sort((a, b) => a - b);

describe('the pages of the PDF column that hold a drawing', () => {
  it('draws the first page alone, and remembers the pages seen meanwhile', () => {
    const h = harness();
    h.window.showFirst();
    h.window.watch(document.createElement('div'), h.slots);
    expect(h.observed).toHaveLength(80);
    h.scrollTo([1], [2]);
    // The reader goes to page 2 and on to page 9 before page 1 is drawn.
    h.scrollTo([2], [1, 3]);
    h.scrollTo([9], [8, 10]);
    expect(held(h.window)).toEqual([1]);
    h.draw(1);
    // The page in view first, then the near ones and page 2, owed from passing.
    expect(held(h.window)).toEqual([9]);
    expect(h.released).toEqual([1]);
    h.draw(9);
    expect(held(h.window)).toEqual([2, 8, 9, 10]);
  });

  it('owes a drawing to every page that was in view, however briefly, nearest first', () => {
    const h = harness(64);
    h.window.showFirst();
    h.window.watch(document.createElement('div'), h.slots);
    h.scrollTo([1], [2]);
    h.draw(1);
    for (let page = 2; page <= 64; page++) h.scrollTo([page], [page - 1, page + 1]);
    // At the end of the scroll: the page in view, then the near one and the two nearest
    // owed pages.
    expect(held(h.window)).toEqual([64]);
    h.draw(64);
    expect(held(h.window)).toEqual([61, 62, 63, 64]);
    const order: number[] = [];
    for (let round = 0; round < 100 && h.window.held.size > 2; round++) {
      const passing = held(h.window).filter((p) => p < 63);
      expect(passing.length).toBeLessThanOrEqual(OWED_AT_ONCE);
      order.push(...passing.reverse());
      h.drawAll();
    }
    // Every page passed was drawn once, the nearest first, and let go once drawn.
    expect(order).toEqual(Array.from({ length: 61 }, (_, i) => 62 - i));
    expect(held(h.window)).toEqual([63, 64]);
    expect(h.window.drawn.size).toBe(2);
  });

  it('releases pages that move away and draws them again when they come back', () => {
    const h = harness();
    h.window.showFirst();
    h.window.watch(document.createElement('div'), h.slots);
    h.scrollTo([1], [2, 3]);
    h.drawAll();
    h.scrollTo([1], [2, 3]);
    h.drawAll();
    expect([...h.window.drawn].sort()).toEqual([1, 2, 3]);
    // A jump to page 30: nothing between is seen, so nothing between is drawn.
    h.scrollTo([30], [28, 29, 31, 32]);
    expect(h.released.sort()).toEqual([1, 2, 3]);
    expect(h.window.isDrawn(2)).toBe(false);
    h.drawAll();
    expect(held(h.window)).toEqual([28, 29, 30, 31, 32]);
    h.drawAll();
    h.scrollTo([2], [1, 3]);
    expect(held(h.window)).toEqual([2]);
    expect(h.window.isDrawn(2)).toBe(false);
    h.drawAll();
    expect(h.window.isDrawn(2)).toBe(true);
    expect(held(h.window)).toEqual([1, 2, 3]);
  });

  it('a drawing that ends after its page was let go does not count', () => {
    const h = harness();
    h.window.showFirst();
    h.window.watch(document.createElement('div'), h.slots);
    h.scrollTo([1], [2]);
    h.draw(1);
    h.scrollTo([20], [21]);
    h.draw(2);
    expect(h.window.isDrawn(2)).toBe(false);
  });

  it('a new width draws the held pages again; a page in view stays owed until then', () => {
    const h = harness();
    h.window.showFirst();
    h.window.watch(document.createElement('div'), h.slots);
    h.scrollTo([1, 2], [3]);
    h.drawAll();
    h.scrollTo([1, 2], [3]);
    h.drawAll();
    h.window.redrawHeld();
    expect(h.window.drawn.size).toBe(0);
    // The reader leaves before the new drawings end: pages 1 and 2 were in view, so owed.
    h.scrollTo([20], [19, 21]);
    expect(held(h.window)).toEqual([20]);
    h.drawAll();
    expect(held(h.window)).toEqual([1, 2, 19, 20, 21]);
  });
});
