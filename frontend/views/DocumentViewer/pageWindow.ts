// Which pages of the PDF column hold a drawing. Two rules bound the work and the memory:
// - a page in view, or within a few column heights of it, is drawn (those in view first)
//   and stays drawn while it is there; once it moves further away its canvas is released,
//   and it is drawn again when it comes back;
// - a page that has been in view is owed one drawing however fast it went by: the
//   observers may see it for a single frame, and it is drawn even if the view has moved on
//   (a few at a time, nearest first), then released like any far page.
// The slots are watched from the moment they exist, so a page seen before the first page is
// drawn is remembered; only the drawing of the others waits for the first page.
import { reactive } from 'vue';

/** How far above and below the visible part a page still counts as near. */
export const NEAR_MARGIN = '200% 0px';
/** Pages drawn at once only because they were seen in passing. */
export const OWED_AT_ONCE = 2;

export type ObserverFactory = (
  callback: IntersectionObserverCallback,
  options: IntersectionObserverInit,
) => Pick<IntersectionObserver, 'observe' | 'disconnect'>;

const browserObserver: ObserverFactory = (callback, options) =>
  new IntersectionObserver(callback, options);

/** Runs a task after the next frame; answers a function that cancels it. */
export type FrameScheduler = (task: () => void) => () => void;

const nextFrame: FrameScheduler = (task) => {
  const id = requestAnimationFrame(task);
  return () => cancelAnimationFrame(id);
};

export class PageWindow {
  /** Pages whose drawing is held: their PDF component is in the page. */
  readonly held: Set<number> = reactive(new Set<number>());
  /** Pages whose canvas shows their drawing now. */
  readonly drawn: Set<number> = reactive(new Set<number>());

  private readonly near = new Set<number>();
  private readonly inView = new Set<number>();
  private readonly owed = new Set<number>();
  private firstDrawn = false;
  private observers: Pick<IntersectionObserver, 'observe' | 'disconnect'>[] = [];
  private cancelUpdate: (() => void) | null = null;

  constructor(
    /** Told when a page's drawing is let go, so that its resources can go too. */
    private readonly onRelease: (page: number) => void = () => undefined,
    private readonly makeObserver: ObserverFactory = browserObserver,
    private readonly afterFrame: FrameScheduler = nextFrame,
  ) {}

  /** Watches the slots (elements with `data-page`) of the column `root`. */
  watch(root: HTMLElement, slots: Iterable<Element>): void {
    this.unwatch();
    const pageOf = (entry: IntersectionObserverEntry) =>
      Number((entry.target as HTMLElement).dataset.page);
    const near = this.makeObserver(
      (entries) => {
        for (const entry of entries) this.setNear(pageOf(entry), entry.isIntersecting);
        this.scheduleUpdate();
      },
      { root, rootMargin: NEAR_MARGIN },
    );
    const view = this.makeObserver(
      (entries) => {
        for (const entry of entries) this.setInView(pageOf(entry), entry.isIntersecting);
        this.scheduleUpdate();
      },
      { root },
    );
    this.observers = [near, view];
    for (const slot of slots) {
      near.observe(slot);
      view.observe(slot);
    }
  }

  /** The first page is drawn at once, before any other. */
  showFirst(): void {
    this.owed.add(1);
    this.update();
  }

  setNear(page: number, near: boolean): void {
    if (!(page > 0)) return;
    if (near) this.near.add(page);
    else this.near.delete(page);
  }

  setInView(page: number, inView: boolean): void {
    if (!(page > 0)) return;
    if (inView) {
      this.inView.add(page);
      if (!this.drawn.has(page)) this.owed.add(page);
    } else {
      this.inView.delete(page);
    }
  }

  markDrawn(page: number): void {
    if (!this.held.has(page)) return;
    this.drawn.add(page);
    this.owed.delete(page);
    if (page === 1) this.firstDrawn = true;
    // A page drawn in passing is shown for a frame before it is let go, like any other.
    this.scheduleUpdate();
  }

  /**
   * One update a frame, after every observer has reported: the two observers report one
   * after the other, and a page must not be taken up by the first only to be let go by
   * the second.
   */
  private scheduleUpdate(): void {
    if (this.cancelUpdate) return;
    let ran = false;
    const cancel = this.afterFrame(() => {
      ran = true;
      this.cancelUpdate = null;
      this.update();
    });
    if (!ran) this.cancelUpdate = cancel;
  }

  isDrawn(page: number): boolean {
    return this.drawn.has(page);
  }

  /** Works out the held pages from what the observers last reported. */
  update(): void {
    const wanted = new Set<number>();
    if (!this.firstDrawn) {
      wanted.add(1);
    } else {
      // The pages in view come first; those around them and those passed wait until the
      // view is drawn, so that they never hold up what the reader is looking at.
      for (const page of this.inView) wanted.add(page);
      const viewDrawn = [...this.inView].every((page) => this.drawn.has(page));
      for (const page of this.near) if (viewDrawn || this.drawn.has(page)) wanted.add(page);
      if (viewDrawn) {
        const passing = [...this.owed].filter((page) => !wanted.has(page));
        passing.sort((a, b) => this.distance(a) - this.distance(b) || a - b);
        for (const page of passing.slice(0, OWED_AT_ONCE)) wanted.add(page);
      }
    }
    for (const page of [...this.held]) {
      if (wanted.has(page)) continue;
      this.held.delete(page);
      this.drawn.delete(page);
      this.onRelease(page);
    }
    for (const page of wanted) this.held.add(page);
  }

  /** Pages from the nearest page in view. */
  private distance(page: number): number {
    let best = Number.POSITIVE_INFINITY;
    for (const seen of this.inView) best = Math.min(best, Math.abs(seen - page));
    return best;
  }

  /** The held pages are being drawn anew (at another width): none counts as drawn until then. */
  redrawHeld(): void {
    for (const page of this.drawn) if (this.inView.has(page)) this.owed.add(page);
    this.drawn.clear();
  }

  /** Forgets every page: a new document, or a width at which every page is drawn anew. */
  reset(): void {
    this.unwatch();
    this.cancelUpdate?.();
    this.cancelUpdate = null;
    for (const page of this.held) this.onRelease(page);
    this.held.clear();
    this.drawn.clear();
    this.near.clear();
    this.inView.clear();
    this.owed.clear();
    this.firstDrawn = false;
  }

  unwatch(): void {
    for (const observer of this.observers) observer.disconnect();
    this.observers = [];
  }
}
