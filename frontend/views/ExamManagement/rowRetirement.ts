// Takes the rows of an emptied list out of the document a slice at a time (see the catalogue
// page): one slice per task, from the end, until none is left or new rows replace them.
import type { Ref } from 'vue';

export interface RowSlices<T> {
  /** Starts retiring these blocks: they are drawn (hidden) until they are all gone. */
  start(blocks: T[]): void;
  /** Stops, leaving nothing to retire. */
  stop(): void;
}

export function retireInSlices<T extends { rows: unknown[] }>(
  retiring: Ref<T[]>,
  rowsPerSlice: number,
  later: (run: () => void) => () => void = (run) => {
    const timer = setTimeout(run, 0);
    return () => clearTimeout(timer);
  },
): RowSlices<T> {
  let cancel: (() => void) | null = null;
  const slice = () => {
    cancel = null;
    const left = retiring.value;
    let keep = left.length;
    for (let rows = 0; keep > 0 && rows < rowsPerSlice;) rows += left[--keep].rows.length;
    retiring.value = left.slice(0, keep);
    if (keep > 0) cancel = later(slice);
  };
  const stop = () => {
    cancel?.();
    cancel = null;
    if (retiring.value.length > 0) retiring.value = [];
  };
  return {
    start(blocks) {
      stop();
      retiring.value = blocks;
      if (blocks.length > 0) cancel = later(slice);
    },
    stop,
  };
}
