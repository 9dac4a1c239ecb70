import { describe, expect, it } from 'vitest';
import { ref } from 'vue';
import { mount } from '@vue/test-utils';
import PaperRowBlock from '@/views/ExamManagement/PaperRowBlock.vue';
import { retireInSlices } from '@/views/ExamManagement/rowRetirement';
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
