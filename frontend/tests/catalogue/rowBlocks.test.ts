import { afterEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import { mount } from '@vue/test-utils';
import PaperRowBlock from '@/views/ExamManagement/PaperRowBlock.vue';
import { retireInSlices } from '@/views/ExamManagement/rowRetirement';
import { layOutWhenIdle, whenIdle } from '@/views/ExamManagement/blockLayout';
import { rowLook } from '@/views/ExamManagement/rowLook';
import cataloguePage from '@/views/ExamManagement/ExamManagement.vue?raw';
import type { CatalogueRow } from '@/views/ExamManagement/catalogueRules';

const row = (id: number, name: string, downloadCount = 0): CatalogueRow => ({
  id,
  name,
  type: 'pdf',
  size: '1 MB',
  modifiedTime: '2024-03-01',
  file_path: `p/${name}`,
  file_name: name,
  downloadCount,
});

describe('a block of the paper list', () => {
  it('exposes each row as cells, its buttons named after the paper', () => {
    const block = mount(PaperRowBlock, {
      props: {
        rows: [row(7, '七年级数学期中.pdf', 3), row(8, '笔记.txt')],
        start: 100,
        current: 1,
      },
    });
    const rows = block.findAll('[role="row"]');
    expect(rows.map((r) => [r.attributes('aria-rowindex'), r.attributes('tabindex')])).toEqual([
      ['102', '-1'],
      ['103', '0'],
    ]);
    const cells = rows[0].findAll(':scope > [role="gridcell"]');
    expect(cells.map((cell) => cell.text())).toEqual([
      '101',
      '',
      '七年级数学期中.pdf 下载 3',
      '1 MB',
      'PDF',
      '2024-03-01',
      '',
    ]);
    expect(cells[1].classes()).toContain('type-pdf');
    expect(rows[0].findAll('button').map((b) => b.attributes('aria-label'))).toEqual([
      '预览 七年级数学期中.pdf',
      '下载 七年级数学期中.pdf',
    ]);
  });
});

describe("a row's type icon", () => {
  it.each(['目录', 'a.txt', 'a.xlsx', 'a.pptx', 'a.zip'])(
    '%s has a picture in its colour',
    (name) => {
      const look = rowLook({
        ...row(1, name),
        type: name === '目录' ? 'folder' : name.split('.')[1],
      });
      const [icon, tint] = look.typeClass.split(' ').slice(-2);
      expect(icon).toMatch(/^glyph-/);
      expect(cataloguePage).toContain(`.${icon}.${tint} {\n  --glyph: url(`);
    },
  );
});

describe('retiring an emptied list', () => {
  const blocks = (...sizes: number[]) => sizes.map((n, i) => ({ start: i, rows: Array(n) }));
  function slices(rowsPerSlice: number) {
    const retiring = ref<Array<{ start: number; rows: unknown[] }>>([]);
    const queued: Array<() => void> = [];
    let cancelled = 0;
    const retirement = retireInSlices(retiring, rowsPerSlice, (run) => {
      queued.push(run);
      return () => cancelled++;
    });
    const starts = () => retiring.value.map((b) => b.start);
    return { retirement, retiring, queued, starts, cancelled: () => cancelled };
  }

  it('takes a slice of rows per task, from the end, until none is left', () => {
    const { retirement, queued, starts } = slices(250);
    retirement.start(blocks(100, 100, 100, 100, 50));
    expect(starts()).toEqual([0, 1, 2, 3, 4]);
    expect(queued).toHaveLength(1);
    queued.shift()!();
    expect(starts()).toEqual([0, 1]); // 50 + 100 + 100 rows went
    queued.shift()!();
    expect(starts()).toEqual([]);
    expect(queued).toHaveLength(0);
  });

  it('leaves nothing once stopped, and no task behind', () => {
    const { retirement, queued, starts, cancelled } = slices(100);
    retirement.start(blocks(100, 100, 100));
    queued.shift()!();
    expect(starts()).toEqual([0, 1]);
    retirement.stop();
    expect(starts()).toEqual([]);
    expect(cancelled()).toBe(1);
  });

  it('starting again replaces what was still retiring', () => {
    const { retirement, starts, cancelled } = slices(100);
    retirement.start(blocks(100, 100));
    retirement.start(blocks(20));
    expect(starts()).toEqual([0]);
    expect(cancelled()).toBe(1);
  });
});

describe('laying blocks out ahead while idle', () => {
  // Blocks by where they start; the view at `view`; one queued idle slice at a time.
  // `scrolling.holdOff`: what the host asks to wait (the user scrolling); `delays`: what each
  // queued slice was asked to wait.
  function layout(starts: number[], view = 0) {
    const pending = new Set(starts);
    const order: number[] = [];
    const settled: boolean[] = [];
    const queued: Array<() => void> = [];
    const delays: number[] = [];
    const scrolling = { holdOff: 0 };
    let cancelled = 0;
    const blocks = layOutWhenIdle<number>(
      {
        pending: () => [...pending],
        distance: (start) => Math.abs(start - view),
        layOut: (start) => {
          pending.delete(start);
          order.push(start);
        },
        settled: (done) => settled.push(done),
        holdOff: () => scrolling.holdOff,
      },
      (run, delay = 0) => {
        queued.push(run);
        delays.push(delay);
        return () => {
          cancelled++;
          queued.splice(queued.indexOf(run), 1);
        };
      },
    );
    const idle = () => queued.shift()!();
    return {
      blocks,
      pending,
      order,
      settled,
      queued,
      delays,
      scrolling,
      idle,
      cancelled: () => cancelled,
    };
  }

  it('lays out one block per idle slice, nearest the view first, then says so', () => {
    const { blocks, order, settled, queued, idle } = layout([0, 100, 200, 300], 210);
    blocks.schedule();
    blocks.schedule(); // already queued: still one slice at a time
    expect(queued).toHaveLength(1);
    expect(settled).toEqual([false]);
    for (let i = 0; i < 4; i++) idle();
    expect(order).toEqual([200, 300, 100, 0]);
    expect(settled).toEqual([false]);
    idle();
    expect(settled).toEqual([false, true]);
    expect(queued).toHaveLength(0);
  });

  it('holds off while the user scrolls, for as long as the host asks, then goes on', () => {
    const { blocks, order, settled, queued, delays, scrolling, idle } = layout([0, 100]);
    blocks.schedule();
    idle();
    expect(order).toEqual([0]);
    scrolling.holdOff = 320;
    idle();
    expect(order).toEqual([0]);
    expect(queued).toHaveLength(1);
    expect(delays.at(-1)).toBe(320);
    idle(); // a scroll came meanwhile: another wait, still nothing laid out
    expect(order).toEqual([0]);
    scrolling.holdOff = -5;
    idle();
    expect(order).toEqual([0, 100]);
    idle();
    expect(settled).toEqual([false, true]);
  });

  it('takes blocks added meanwhile, and leaves no slice behind once stopped', () => {
    const { blocks, pending, order, queued, idle, cancelled } = layout([0, 100]);
    blocks.schedule();
    idle();
    pending.add(500);
    blocks.schedule();
    expect(queued).toHaveLength(1);
    idle();
    idle();
    expect(order).toEqual([0, 100, 500]);
    pending.add(600);
    blocks.schedule();
    blocks.stop();
    expect(cancelled()).toBe(1);
    expect(queued).toHaveLength(0);
    blocks.schedule(); // starts anew after stop()
    idle();
    expect(order).toEqual([0, 100, 500, 600]);
  });
});

describe('an idle slice asked to wait', () => {
  afterEach(() => vi.useRealTimers());

  it.each([0, 500])('runs no sooner than %i ms, and not at all once cancelled', (delay) => {
    vi.useFakeTimers();
    const run = vi.fn();
    whenIdle(run, delay);
    const cancel = whenIdle(run, delay);
    vi.advanceTimersByTime(delay);
    expect(run).not.toHaveBeenCalled(); // an idle moment comes after the wait, not with it
    cancel();
    vi.advanceTimersByTime(1000);
    expect(run).toHaveBeenCalledTimes(1);
  });
});

describe('a laid-out block whose rows change', () => {
  it('is skipped by the engine again until laid out anew', async () => {
    const block = mount(PaperRowBlock, {
      props: { rows: [row(1, 'a.pdf')], start: 0, current: -1 },
    });
    block.element.setAttribute('data-laid-out', '');
    await block.setProps({ current: 0 });
    expect(block.attributes('data-laid-out')).toBe('');
    await block.setProps({ rows: [row(2, 'b.pdf')] });
    expect(block.attributes('data-laid-out')).toBeUndefined();
  });
});
