// Which pages of the PDF column are near enough to the visible part to be drawn: one
// column height ahead in both directions. A page once drawn stays drawn.
import { reactive } from 'vue';

export class PageWindow {
  readonly near: Set<number> = reactive(new Set<number>());
  private observer: IntersectionObserver | null = null;

  attach(root: HTMLElement, margin = '100% 0px'): void {
    this.detach();
    this.observer = new IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          if (!entry.isIntersecting) continue;
          const page = Number((entry.target as HTMLElement).dataset.page);
          if (page > 0) this.near.add(page);
          this.observer?.unobserve(entry.target);
        }
      },
      { root, rootMargin: margin },
    );
  }

  /** The first page is drawn at once, before any other is considered. */
  showFirst(): void {
    this.near.add(1);
  }

  /** Watches the page slots from now on. */
  observe(slots: Iterable<Element>): void {
    for (const slot of slots) this.observer?.observe(slot);
  }

  isNear(page: number): boolean {
    return this.near.has(page);
  }

  reset(): void {
    this.near.clear();
    this.observer?.disconnect();
  }

  detach(): void {
    this.observer?.disconnect();
    this.observer = null;
    this.near.clear();
  }
}
