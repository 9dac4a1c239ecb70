// The catalogue's first request, which the route's loader starts ahead of the view's module
// (shell/routes.ts); small, since it comes with the entry script.
import { apiGet } from '@/core/api';
import { takeEarly } from '@/core/headStart';

export const FOLDER_TREE = 'catalogue:folder-tree';

export function fetchFolderTree() {
  return apiGet('/folder/tree');
}

/** The folder tree request the route's loader started, or a new one. */
export function folderTree() {
  return takeEarly<Awaited<ReturnType<typeof fetchFolderTree>>>(FOLDER_TREE) ?? fetchFolderTree();
}
