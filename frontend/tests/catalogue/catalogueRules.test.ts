import { describe, expect, it } from 'vitest';
import {
  displayedRows,
  formatDate,
  hasMoreAfter,
  openKind,
  readListAnswer,
  sizeText,
  toRow,
  typeTag,
  typeVisual,
} from '@/views/ExamManagement/catalogueRules';

describe('type picture and icon', () => {
  it.each([
    ['pdf', 'a.txt', { kind: 'image', image: 'pdf' }],
    ['application/pdf', 'a', { kind: 'image', image: 'pdf' }],
    ['', 'A.PDF', { kind: 'image', image: 'pdf' }],
    ['doc', 'a', { kind: 'image', image: 'doc' }],
    ['docx', 'a', { kind: 'image', image: 'doc' }],
    ['msword', 'a', { kind: 'image', image: 'doc' }],
    ['unknown', 'b.DocX', { kind: 'image', image: 'doc' }],
    ['folder', 'x.txt', { kind: 'icon', icon: 'Folder', color: '#f59e0b' }],
    ['txt', 'a.txt', { kind: 'icon', icon: 'Document', color: '#6b7280' }],
    ['rtf', 'a.RTF', { kind: 'icon', icon: 'Document', color: '#6b7280' }],
    ['odt', 'a.odt', { kind: 'icon', icon: 'Document', color: '#6b7280' }],
    ['xlsx', 'a.xlsx', { kind: 'icon', icon: 'Tickets', color: '#059669' }],
    ['xls', 'a.xls', { kind: 'icon', icon: 'Tickets', color: '#059669' }],
    ['pptx', 'a.pptx', { kind: 'icon', icon: 'Tickets', color: '#d97706' }],
    ['ppt', 'a.ppt', { kind: 'icon', icon: 'Tickets', color: '#d97706' }],
    ['zip', 'a.zip', { kind: 'icon', icon: 'Tickets', color: '#6b7280' }],
    ['xlsx', 'no-extension', { kind: 'icon', icon: 'Tickets', color: '#6b7280' }],
  ])('type %j, name %j', (type, name, expected) => {
    expect(typeVisual({ type, name })).toEqual(expected);
  });
});

describe('type tag', () => {
  it.each([
    ['', 'info', '未知'],
    [undefined, 'info', '未知'],
    ['pdf', 'danger', 'PDF'],
    ['PDF/A', 'danger', 'PDF'],
    ['doc', 'primary', 'DOC'],
    ['msword', 'primary', 'DOC'],
    ['docx', 'primary', 'DOCX'],
    ['folder', 'warning', '文件夹'],
    ['xlsx', 'success', 'Excel'],
    ['ms-excel', 'success', 'Excel'],
    ['pptx', 'warning', 'PPT'],
    ['PowerPoint', 'warning', 'PPT'],
    ['txt', 'info', 'TXT'],
    ['unknown', 'info', 'UNKNOWN'],
  ])('%j → %s %s', (type, color, text) => {
    expect(typeTag(type)).toEqual({ type: color, text });
  });

  it('a record without file_style shows the grey UNKNOWN tag and a 0 size shows "-"', () => {
    const row = toRow({ id: 1, file_name: 'a.bin', file_size: 0 });
    expect(typeTag(row.type)).toEqual({ type: 'info', text: 'UNKNOWN' });
    expect(sizeText(row.size)).toBe('-');
    expect(sizeText('1.2 MB')).toBe('1.2 MB');
    expect(sizeText(2048)).toBe('2048');
  });
});

describe('time rule and rows', () => {
  it.each([
    [undefined, '-'],
    ['', '-'],
    ['not a date', 'not a date'],
    [new Date(2024, 0, 5, 23, 59).toISOString(), '2024-01-05'],
    ['2024-03-09T08:00:00', '2024-03-09'],
  ])('%j shows %j', (value, expected) => {
    expect(formatDate(value)).toBe(expected);
  });

  it('takes the first non-empty of create_time, createTime, updated_at', () => {
    expect(toRow({ createTime: '', updated_at: '2023-02-03T10:00:00' }).modifiedTime).toBe(
      '2023-02-03',
    );
    expect(
      toRow({ create_time: '2022-01-01T10:00:00', updated_at: '2023-02-03T10:00:00' }).modifiedTime,
    ).toBe('2022-01-01');
  });

  it('fills the fall-backs of an empty record', () => {
    expect(toRow({})).toEqual({
      id: undefined,
      name: 'unknown',
      type: 'unknown',
      size: 0,
      modifiedTime: '-',
      file_path: '',
      file_name: '',
      downloadCount: 0,
    });
  });

  it('filters displayed rows by the trimmed, lower-cased text', () => {
    const rows = ['Unit 3 单元测试.pdf', '期中.pdf', 'UNIT 5.docx'].map((n) =>
      toRow({ file_name: n }),
    );
    expect(displayedRows(rows, '')).toBe(rows);
    expect(displayedRows(rows, '  unit ').map((r) => r.name)).toEqual([
      'Unit 3 单元测试.pdf',
      'UNIT 5.docx',
    ]);
  });

  it.each([
    ['folder', 'x', 'folder'],
    ['pdf', 'a.PDF', 'preview'],
    ['docx', 'a.docx', 'preview'],
    ['doc', 'a.doc', 'preview'],
    ['pdf', 'a.pdf.txt', 'file'],
    ['txt', 'a.txt', 'file'],
  ])('a %s row named %s opens as %s', (type, name, kind) => {
    expect(openKind({ type, name })).toBe(kind);
  });
});

describe('answer shapes and hasMore', () => {
  const papers = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1 }));

  it.each([
    ['bare array', papers(3), 3, 3],
    ['list + total', { list: papers(2), total: 250 }, 2, 250],
    ['papers + total', { papers: papers(4), total: 9 }, 4, 9],
    ['list without total', { list: papers(2) }, 2, 0],
  ])('%s', (_name, data, count, total) => {
    const answer = readListAnswer(data as never);
    expect(answer.records).toHaveLength(count);
    expect(answer.total).toBe(total);
    expect(answer.known).toBe(true);
  });

  it('an unknown shape gives nothing', () => {
    expect(readListAnswer({ rows: [] } as never)).toEqual({ records: [], total: 0, known: false });
    expect(readListAnswer(null)).toEqual({ records: [], total: 0, known: false });
  });

  it('250 in pages of 100, 100, 50', () => {
    expect(hasMoreAfter(250, 100, 100)).toBe(true);
    expect(hasMoreAfter(250, 100, 200)).toBe(true);
    expect(hasMoreAfter(250, 50, 250)).toBe(false);
    // A bare array of 100: its total is its own length, so no second page.
    expect(hasMoreAfter(100, 100, 100)).toBe(false);
    expect(hasMoreAfter(0, 100, 100)).toBe(false);
  });
});
