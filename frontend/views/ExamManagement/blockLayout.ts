// Lays the catalogue's row blocks out ahead, while the page is idle. A block comes in skipped
// by the engine while out of view (content-visibility: auto), so that appending a page or
// emptying the list stays cheap; but an engine that lays a skipped block out only as it
// scrolls into view pays for a whole block within one scrolling frame. Once the page is idle
// the blocks are therefore switched, one per idle slice and nearest the view first, to a
// laid-out state whose layout stays their own. Not while the user scrolls: the switch itself
// costs the next frame (Chromium walks the whole document once a block stops being skipped),
// so it waits for a pause. A page appended at the view (the list's end reached) starts laid
// out instead (ExamManagement.vue): it is drawn at once anyway.

export interface BlockLayout {
  /** Blocks were added or changed: lay out the new ones once the page is idle. */
  schedule(): void;
  /** Stops, leaving no task behind. */
  stop(): void;
}

export interface BlockLayoutHost<T> {
  /** The blocks not laid out yet. */
  pending(): T[];
  /** How far a block is from the view (any unit; the least goes first). */
  distance(block: T): number;
  /** Lays one block out, at once. */
  layOut(block: T): void;
  /** Whether every block is laid out: false from a schedule() until the last one is. */
  settled(done: boolean): void;
  /** How long to hold off before the next block, in ms (above 0 while the user scrolls). */
  holdOff(): number;
}

/** Runs `run` once the page is idle, not before `delay` ms; returns its cancellation. */
type Later = (run: () => void, delay?: number) => () => void;

/**
 * The longest an idle slice waits for the page to go idle: a page kept busy (an animation on a
 * slow machine) still gets its blocks laid out, one per task, rather than never.
 */
const IDLE_TIMEOUT_MS = 1000;

/** The engine's idle callback where it has one, else a timeout that yields a frame first. */
export const whenIdle: Later = (run, delay = 0) => {
  let cancelIdle = (): void => {};
  const idle = () => {
    if (typeof window.requestIdleCallback === 'function') {
      const id = window.requestIdleCallback(() => run(), { timeout: IDLE_TIMEOUT_MS });
      cancelIdle = () => window.cancelIdleCallback(id);
    } else {
      const timer = setTimeout(run, 16);
      cancelIdle = () => clearTimeout(timer);
    }
  };
  if (delay <= 0) {
    idle();
    return () => cancelIdle();
  }
  const timer = setTimeout(idle, delay);
  return () => {
    clearTimeout(timer);
    cancelIdle();
  };
};

export function layOutWhenIdle<T>(host: BlockLayoutHost<T>, later: Later = whenIdle): BlockLayout {
  let cancel: (() => void) | null = null;
  const step = () => {
    cancel = null;
    const pending = host.pending();
    if (pending.length === 0) {
      host.settled(true);
      return;
    }
    const wait = host.holdOff();
    if (wait > 0) {
      cancel = later(step, wait);
      return;
    }
    let nearest = pending[0];
    let least = host.distance(nearest);
    for (const block of pending) {
      const distance = host.distance(block);
      if (distance < least) [nearest, least] = [block, distance];
    }
    host.layOut(nearest);
    cancel = later(step);
  };
  return {
    schedule() {
      if (cancel) return;
      host.settled(false);
      cancel = later(step);
    },
    stop() {
      cancel?.();
      cancel = null;
    },
  };
}
