import { describe, expect, it, vi } from 'vitest';
import {
  clampCurrent,
  gridCommand,
  handleGridKey,
  type GridTarget,
} from '@/views/ExamManagement/paperGrid';

describe('keys on the paper list', () => {
  it.each([
    // key, modifiers, current, rows → command
    ['ArrowDown', {}, 0, 250, { kind: 'move', to: 1 }],
    ['ArrowDown', {}, 249, 250, { kind: 'move', to: 249 }], // stays on the last row
    ['ArrowUp', {}, 0, 250, { kind: 'move', to: 0 }], // stays on the first row
    ['ArrowUp', {}, 7, 250, { kind: 'move', to: 6 }],
    ['PageDown', {}, 0, 250, { kind: 'move', to: 9 }], // a view of 10 rows keeps one in sight
    ['PageDown', {}, 245, 250, { kind: 'move', to: 249 }],
    ['PageUp', {}, 5, 250, { kind: 'move', to: 0 }],
    ['Home', {}, 120, 250, { kind: 'move', to: 0 }],
    ['End', {}, 3, 250, { kind: 'move', to: 249 }],
    ['Enter', {}, 4, 250, { kind: 'open', at: 4 }],
    [' ', {}, 4, 250, { kind: 'open', at: 4 }],
    ['Enter', { ctrlKey: true }, 4, 250, { kind: 'download', at: 4 }],
    ['Enter', { metaKey: true }, 4, 250, { kind: 'download', at: 4 }],
    // A current row left behind by a shorter list acts on the last row.
    ['Enter', {}, 400, 250, { kind: 'open', at: 249 }],
    ['ArrowDown', {}, 0, 0, null], // nothing to move over
    ['Tab', {}, 0, 250, null], // Tab leaves the list
    ['a', {}, 0, 250, null],
    ['ArrowDown', { altKey: true }, 0, 250, null],
  ] as const)('%s %o at %i of %i', (key, modifiers, current, count, expected) => {
    expect(gridCommand({ key, ...modifiers }, current, count, 10)).toEqual(expected);
  });

  it('a one-row view still moves one row per page key', () => {
    expect(gridCommand({ key: 'PageDown' }, 0, 5, 1)).toEqual({ kind: 'move', to: 1 });
  });
});

describe('running a key', () => {
  function target(): GridTarget & Record<keyof GridTarget, ReturnType<typeof vi.fn>> {
    return { focusRow: vi.fn(), open: vi.fn(), download: vi.fn(), reachedEnd: vi.fn() };
  }

  it('reaching the last loaded row, by arrow or End, asks for the next page', () => {
    for (const [key, from] of [
      ['ArrowDown', 98],
      ['End', 0],
      ['PageDown', 95],
    ] as const) {
      const t = target();
      expect(handleGridKey({ key }, from, 100, 10, t)).toBe(true);
      expect(t.focusRow).toHaveBeenCalledWith(99);
      expect(t.reachedEnd).toHaveBeenCalledTimes(1);
    }
  });

  it('moves short of the end load nothing; open and download act on the current row', () => {
    const t = target();
    handleGridKey({ key: 'ArrowDown' }, 97, 100, 10, t);
    expect(t.focusRow).toHaveBeenCalledWith(98);
    handleGridKey({ key: 'Enter' }, 98, 100, 10, t);
    handleGridKey({ key: 'Enter', ctrlKey: true }, 98, 100, 10, t);
    expect(t.open).toHaveBeenCalledWith(98);
    expect(t.download).toHaveBeenCalledWith(98);
    expect(t.reachedEnd).not.toHaveBeenCalled();
    expect(handleGridKey({ key: 'x' }, 98, 100, 10, t)).toBe(false);
  });

  it.each([
    [5, 0, 0],
    [5, 3, 2],
    [-1, 3, 0],
    [1, 3, 1],
  ])('current %i over %i rows stays at %i', (current, count, expected) => {
    expect(clampCurrent(current, count)).toBe(expected);
  });
});
