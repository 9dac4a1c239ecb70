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

/** What the tree needs of a folder: its key and its sub-folders. */
export interface FolderLike {
  id: number | string;
  children?: readonly FolderLike[];
}

export interface VisibleFolder<T> extends TreeItem {
  key: string;
  node: T;
}

/** A folder's key: ids are compared as text. */
export const folderKey = (node: FolderLike): string => String(node.id);

/** The folders shown, in order: the top level and the children of every open folder. */
export function visibleFolders<T extends FolderLike>(
  nodes: readonly T[],
  open: ReadonlySet<string>,
): VisibleFolder<T>[] {
  const shown: VisibleFolder<T>[] = [];
  const walk = (list: readonly T[], level: number) => {
    for (const node of list) {
      const key = folderKey(node);
      const hasChildren = (node.children?.length ?? 0) > 0;
      const expanded = hasChildren && open.has(key);
      shown.push({ key, node, level, expanded, hasChildren });
      if (expanded) walk(node.children as readonly T[], level + 1);
    }
  };
  walk(nodes, 1);
  return shown;
}

/**
 * `open` with the folders of `keys` opened, and every folder above them, so that an opened
 * folder is always in view. Keys not in the tree are left out.
 */
export function openWithAncestors(
  nodes: readonly FolderLike[],
  keys: Iterable<string>,
  open: ReadonlySet<string> = new Set(),
): Set<string> {
  const wanted = new Set(keys);
  const next = new Set(open);
  const walk = (list: readonly FolderLike[], above: string[]) => {
    for (const node of list) {
      const key = folderKey(node);
      if (wanted.has(key)) for (const folder of [...above, key]) next.add(folder);
      if (node.children?.length) walk(node.children, [...above, key]);
    }
  };
  walk(nodes, []);
  return next;
}
