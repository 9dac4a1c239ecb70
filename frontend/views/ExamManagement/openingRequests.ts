// The catalogue's opening requests, which the route starts ahead of the view's module
// (shell/routes.ts), in the page's own order: the folder tree, then the QR codes once the tree
// has answered, then (when the page opens on the whole catalogue) the first list page once the
// codes have. The page takes each answer in turn. Small, since it comes with the entry script.
import { apiGet, apiUrl, type ApiResult } from '@/core/api';
import { getApiUrl } from '@/core/config';
import AuthService, { type UserQRCodes } from '@/core/auth';
import { startEarly, takeEarly } from '@/core/headStart';
import { dropPageStart } from '@/core/pageStart';
import { paperApi, type PaperListData, type PaperListParams } from '@/services/paper';
import { PAGE_SIZE, openingKind } from './catalogueRules';

export const FOLDER_TREE = 'catalogue:folder-tree';
export const QR_CODES = 'catalogue:qr-codes';
export const FIRST_PAGE = 'catalogue:first-page';

export interface OpeningDeps {
  getFolderTree: () => Promise<ApiResult<unknown>>;
  getUserQRCodes: () => Promise<UserQRCodes>;
  getPaperList: (params: PaperListParams) => Promise<ApiResult<PaperListData>>;
}

export function fetchFolderTree() {
  return apiGet('/folder/tree');
}

const FIRST_PAGE_PARAMS = { page: 1, page_size: PAGE_SIZE } as const;

/** The URLs of the whole catalogue's opening requests, in their order, formed as the requests
 *  below form them: the page's inline script starts them when a stored session opens the app
 *  on its start page, before any module has loaded. */
export function openingUrls(): string[] {
  return [
    apiUrl('/folder/tree'),
    getApiUrl('/user/qrcodes'),
    apiUrl('/paper/list', FIRST_PAGE_PARAMS),
  ];
}

const service: OpeningDeps = {
  getFolderTree: fetchFolderTree,
  getUserQRCodes: () => AuthService.getUserQRCodes(),
  getPaperList: (params) => paperApi.getPaperList(params),
};

/** The whole catalogue's first page, as the page asks for it. */
function isFirstPage(params: PaperListParams): boolean {
  return (
    params.page === 1 && params.page_size === PAGE_SIZE && !params.file_path && !params.keyword
  );
}

// Once the opening is over, whatever the page started and it did not take is stale.
const settle = () => dropPageStart();

/**
 * Starts the opening requests for a page opened with `query`. Resolves (never rejects) once the
 * last of them has answered.
 */
export function startOpening(
  query: Parameters<typeof openingKind>[0],
  deps: OpeningDeps = service,
): Promise<void> {
  const tree = deps.getFolderTree();
  startEarly(FOLDER_TREE, () => tree);
  if (openingKind(query) !== 'catalogue') return tree.then(settle, settle);
  const codes = tree.then(() => deps.getUserQRCodes());
  startEarly(QR_CODES, () => codes);
  // A failed code request does not keep the list from loading; the page reports it.
  const next = () => deps.getPaperList({ ...FIRST_PAGE_PARAMS });
  const list = codes.then(next, next);
  startEarly(FIRST_PAGE, () => list);
  return list.then(settle, settle);
}

/** The folder tree request the route started, or a new one. */
export function folderTree(deps: OpeningDeps = service) {
  return takeEarly<ApiResult<unknown>>(FOLDER_TREE) ?? deps.getFolderTree();
}

/** The QR code request the route started, or a new one. */
export function userQRCodes(deps: OpeningDeps = service) {
  return takeEarly<UserQRCodes>(QR_CODES) ?? deps.getUserQRCodes();
}

/** The first page the route asked for when `params` ask for exactly it, else a new request. */
export function paperList(params: PaperListParams, deps: OpeningDeps = service) {
  const early = isFirstPage(params) ? takeEarly<ApiResult<PaperListData>>(FIRST_PAGE) : null;
  return early ?? deps.getPaperList(params);
}

/** `promise`, or nothing once `ms` have passed: how long a view waits for its first answers
 *  before it shows itself without them (with its loading state). */
export function settledWithin(promise: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    promise.then(done, done);
  });
}
