// The folder tree from the keyboard: Up/Down move between the visible folders, Right opens a
// closed folder or steps into an open one, Left closes an open folder or steps out to its
// parent, Home/End jump, Enter or Space selects (lists) the folder.

export interface TreeItem {
  level: number;
  expanded: boolean;
  hasChildren: boolean;
}

export type TreeCommand =
  | { kind: 'focus'; to: number }
  | { kind: 'expand'; at: number }
  | { kind: 'collapse'; at: number }
  | { kind: 'select'; at: number };

/** What a key does on the visible folders `items` with the one at `index` focused. */
export function treeCommand(
  key: string,
  index: number,
  items: readonly TreeItem[],
): TreeCommand | null {
  const item = items[index];
  if (!item) return null;
  switch (key) {
    case 'ArrowDown':
      return { kind: 'focus', to: Math.min(index + 1, items.length - 1) };
    case 'ArrowUp':
      return { kind: 'focus', to: Math.max(index - 1, 0) };
    case 'Home':
      return { kind: 'focus', to: 0 };
    case 'End':
      return { kind: 'focus', to: items.length - 1 };
    case 'ArrowRight':
      if (!item.hasChildren) return null;
      return item.expanded ? { kind: 'focus', to: index + 1 } : { kind: 'expand', at: index };
    case 'ArrowLeft': {
      if (item.hasChildren && item.expanded) return { kind: 'collapse', at: index };
      for (let i = index - 1; i >= 0; i--) {
        if (items[i].level < item.level) return { kind: 'focus', to: i };
      }
      return null;
    }
    case 'Enter':
    case ' ':
      return { kind: 'select', at: index };
    default:
      return null;
  }
}
