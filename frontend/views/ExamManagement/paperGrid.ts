// The paper list from the keyboard: one Tab stop with a current row that the arrow, page and
// Home/End keys move; Enter or Space opens the current row as a double-click does, Ctrl+Enter
// downloads it. Reaching the last loaded row asks for the next page, as scrolling does.

export type GridCommand =
  { kind: 'move'; to: number } | { kind: 'open'; at: number } | { kind: 'download'; at: number };

export interface GridKey {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

/**
 * What a key does on the list of `count` rows whose current row is `current`; `pageRows` is
 * how many rows the view shows at once. Null for keys the list leaves to the page.
 */
export function gridCommand(
  event: GridKey,
  current: number,
  count: number,
  pageRows: number,
): GridCommand | null {
  if (count <= 0 || event.altKey) return null;
  const at = Math.min(Math.max(current, 0), count - 1);
  const ctrl = Boolean(event.ctrlKey || event.metaKey);
  const step = Math.max(1, pageRows - 1);
  const move = (to: number): GridCommand => ({
    kind: 'move',
    to: Math.min(Math.max(to, 0), count - 1),
  });
  switch (event.key) {
    case 'ArrowDown':
      return move(at + 1);
    case 'ArrowUp':
      return move(at - 1);
    case 'PageDown':
      return move(at + step);
    case 'PageUp':
      return move(at - step);
    case 'Home':
      return move(0);
    case 'End':
      return move(count - 1);
    case 'Enter':
      return ctrl ? { kind: 'download', at } : { kind: 'open', at };
    case ' ':
    case 'Spacebar':
      return ctrl || event.shiftKey ? null : { kind: 'open', at };
    default:
      return null;
  }
}

export interface GridTarget {
  /** Makes row `index` the current one, focuses it and scrolls it into view. */
  focusRow(index: number): void;
  open(index: number): void;
  download(index: number): void;
  /** The last loaded row became current. */
  reachedEnd(): void;
}

/** Runs a key on the list; true when the list used it (the page then prevents the default). */
export function handleGridKey(
  event: GridKey,
  current: number,
  count: number,
  pageRows: number,
  target: GridTarget,
): boolean {
  const command = gridCommand(event, current, count, pageRows);
  if (!command) return false;
  if (command.kind === 'open') target.open(command.at);
  else if (command.kind === 'download') target.download(command.at);
  else {
    target.focusRow(command.to);
    if (command.to === count - 1) target.reachedEnd();
  }
  return true;
}

/** The current row kept within the list when rows go away (a new folder, a filter). */
export function clampCurrent(current: number, count: number): number {
  if (count <= 0) return 0;
  return Math.min(Math.max(current, 0), count - 1);
}
