import { describe, expect, it } from 'vitest';
import {
  openWithAncestors,
  treeCommand,
  visibleFolders,
  type TreeItem,
} from '@/views/ExamManagement/folderTree';

// 初中全科 (open) › 数学 (open) › 七年级 (leaf); 物理 (closed, with children); 高中 (closed, empty)
const ITEMS: TreeItem[] = [
  { level: 1, expanded: true, hasChildren: true },
  { level: 2, expanded: true, hasChildren: true },
  { level: 3, expanded: false, hasChildren: false },
  { level: 2, expanded: false, hasChildren: true },
  { level: 1, expanded: false, hasChildren: false },
];

describe('keys on the folder tree', () => {
  it.each([
    ['ArrowDown', 0, { kind: 'focus', to: 1 }],
    ['ArrowDown', 4, { kind: 'focus', to: 4 }], // the last folder stays focused
    ['ArrowUp', 0, { kind: 'focus', to: 0 }],
    ['Home', 3, { kind: 'focus', to: 0 }],
    ['End', 1, { kind: 'focus', to: 4 }],
    ['ArrowRight', 3, { kind: 'expand', at: 3 }], // closed: opens
    ['ArrowRight', 1, { kind: 'focus', to: 2 }], // open: steps to its first child
    ['ArrowRight', 2, null], // a leaf has nothing to open
    ['ArrowLeft', 1, { kind: 'collapse', at: 1 }], // open: closes
    ['ArrowLeft', 2, { kind: 'focus', to: 1 }], // a child steps out to its parent
    ['ArrowLeft', 3, { kind: 'focus', to: 0 }], // a closed folder too
    ['ArrowLeft', 4, null], // a closed top-level folder has nowhere to go
    ['Enter', 2, { kind: 'select', at: 2 }],
    [' ', 0, { kind: 'select', at: 0 }],
    ['Tab', 0, null],
  ] as const)('%s on folder %i', (key, index, expected) => {
    expect(treeCommand(key, index, ITEMS)).toEqual(expected);
  });

  it('an item outside the list does nothing', () => {
    expect(treeCommand('ArrowDown', 9, ITEMS)).toBeNull();
    expect(treeCommand('ArrowDown', 0, [])).toBeNull();
  });
});

describe('the folders shown and opened', () => {
  // 初中全科 › 数学 › 七年级 › 上学期; 初中全科 › 物理 (no children); 高中 (empty children)
  const TREE = [
    {
      id: 1,
      children: [
        { id: 2, children: [{ id: 3, children: [{ id: 4 }] }] },
        { id: '5', children: [] },
      ],
    },
    { id: 6, children: [] },
  ];
  const keysOf = (open: Set<string>) => [...open].sort();

  it('shows the top level and the children of open folders, with their levels', () => {
    const shown = visibleFolders(TREE, new Set(['1', '3', '5', '6']));
    // 3 is open but its parent 2 is closed: it stays out of view.
    expect(
      shown.map(({ key, level, expanded, hasChildren }) => [key, level, expanded, hasChildren]),
    ).toEqual([
      ['1', 1, true, true],
      ['2', 2, false, true],
      ['5', 2, false, false], // a folder without children is never open
      ['6', 1, false, false],
    ]);
  });

  it('opens a folder with every folder above it, and ignores unknown keys', () => {
    expect(keysOf(openWithAncestors(TREE, ['3', '99']))).toEqual(['1', '2', '3']);
    // What is open already stays open.
    expect(keysOf(openWithAncestors(TREE, ['5'], new Set(['6'])))).toEqual(['1', '5', '6']);
    expect(visibleFolders(TREE, openWithAncestors(TREE, ['3'])).map((f) => f.key)).toEqual([
      '1',
      '2',
      '3',
      '4',
      '5',
      '6',
    ]);
  });
});
