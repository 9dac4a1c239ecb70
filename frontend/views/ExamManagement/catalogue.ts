// The catalogue page's state and its loading: folder tree, pages of 100 rows, search with
// its debounce, the scroll loader and locating a category by name. At most one page
// request is in flight; a folder or search chosen meanwhile makes the running answer
// stale and is listed as soon as it settles, so the newest folder and keyword always win.
import { reactive, shallowRef, type ShallowRef } from 'vue';
import type { ApiResult } from '@/core/api';
import type { UserQRCodes } from '@/core/auth';
import { LatestRequest } from '@/core/latest';
import type { Toasts } from '@/core/toast';
import type { PaperApi } from '@/services/paper';
import {
  PAGE_SIZE,
  hasMoreAfter,
  openingKind,
  queryText,
  readListAnswer,
  toRow,
  type CatalogueRow,
} from './catalogueRules';

export const SEARCH_DEBOUNCE_MS = 500;
export const RESIZE_DEBOUNCE_MS = 300;
export const SCROLL_TRIGGER_GAP_MS = 1500;
export const SCROLL_BOTTOM_PX = 10;
export const SCROLL_BACK_PX = 140;

export interface FolderNode {
  id: number | string;
  folder_name?: string;
  folder_path?: string;
  path?: string;
  name?: string;
  children?: FolderNode[];
  [field: string]: unknown;
}

export interface CatalogueDeps {
  paperApi: Pick<PaperApi, 'getPaperList'>;
  getFolderTree: () => Promise<ApiResult<unknown>>;
  getUserQRCodes: () => Promise<UserQRCodes>;
  toasts: Toasts;
  /** Resolves after the next drawing of the page. */
  nextTick: () => Promise<void>;
  /** The scrolling table area, when drawn. */
  tableArea: () => HTMLElement | null;
  /**
   * Resolves as the page's next frame starts (frameStart.ts); default: at once. A page added
   * to the list is put in then, so that drawing its rows fills a frame of its own instead of
   * being added to the rest of the frame in which the answer came (at the list's end, while
   * the user scrolls).
   */
  frameStart?: () => Promise<void>;
  now?: () => number;
}

export interface CatalogueQuery {
  quickAccess?: unknown;
  category?: unknown;
  folderName?: unknown;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function treeNodes(data: unknown): FolderNode[] | null {
  if (Array.isArray(data)) return data as FolderNode[];
  const object = (data ?? {}) as Record<string, unknown>;
  if (Array.isArray(object.tree)) return object.tree as FolderNode[];
  if (Array.isArray(object.folders)) return object.folders as FolderNode[];
  return null;
}

export class CatalogueController {
  readonly state = reactive({
    treeData: [] as FolderNode[],
    expandedKeys: [] as string[],
    currentKey: null as string | null,
    currentPath: '/',
    currentFolderPath: null as string | null,
    searchKeyword: '',
    // Loading from the start: before the first answer the page knows of no papers, and must
    // not say there are none.
    pagination: { currentPage: 1, pageSize: PAGE_SIZE, total: 0, loading: true, hasMore: true },
    isLoadingMore: false,
    userQRCodes: { qrcode_browse: '', qrcode_download: '' } as UserQRCodes,
    narrow: false,
  });
  /** Replaced whole on every change: rows are never mutated in place. */
  readonly fileList: ShallowRef<CatalogueRow[]> = shallowRef([]);

  private readonly latest = new LatestRequest();
  private running: Promise<void> | null = null;
  private reloadPending = false;
  private searchTimer: ReturnType<typeof setTimeout> | null = null;
  private resizeTimer: ReturnType<typeof setTimeout> | null = null;
  private qrLoading: Promise<void> | null = null;
  private lastScrollTrigger = Number.NEGATIVE_INFINITY;
  private disposed = false;

  constructor(private readonly deps: CatalogueDeps) {}

  private now(): number {
    return this.deps.now ? this.deps.now() : Date.now();
  }

  // ---- opening and leaving -------------------------------------------------------------

  async open(query: CatalogueQuery, isNarrow: () => boolean = () => false): Promise<void> {
    this.state.narrow = isNarrow();
    await this.loadTree();
    if (this.disposed) return;
    await this.loadQRCodes();
    if (this.disposed) return;
    const kind = openingKind(query);
    const folderName = queryText(query.folderName);
    if (kind === 'quick-search') {
      await this.quickAccessSearch(queryText(query.category));
    } else if (kind === 'locate') {
      if (this.state.treeData.length > 0) {
        await this.deps.nextTick();
        await this.locateFolder(folderName);
      } else {
        this.deps.toasts.warning('文件树数据加载失败，无法定位到指定分类');
        await this.listFolder('');
      }
    } else {
      await this.listFolder('');
    }
  }

  /** The page is left: timers cancelled, late answers dropped. */
  dispose(): void {
    this.disposed = true;
    this.latest.dispose();
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    if (this.resizeTimer !== null) clearTimeout(this.resizeTimer);
    this.searchTimer = null;
    this.resizeTimer = null;
    this.state.isLoadingMore = false;
  }

  /** Window resize: the layout follows 300 ms after the last event. */
  onResize(isNarrow: () => boolean, relayout: () => void = () => undefined): void {
    if (this.resizeTimer !== null) clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      this.resizeTimer = null;
      this.state.narrow = isNarrow();
      relayout();
    }, RESIZE_DEBOUNCE_MS);
  }

  // ---- tree and QR codes ---------------------------------------------------------------

  async loadTree(): Promise<void> {
    try {
      console.log('📁 目录API - 请求目录树');
      const result = await this.deps.getFolderTree();
      console.log('📁 目录API - 响应结果:', result);
      if (!result.success) {
        this.deps.toasts.error(`加载目录树失败: ${result.message || '未知错误'}`);
        this.state.treeData = [];
        return;
      }
      const nodes = treeNodes(result.data);
      if (!nodes) console.log('📁 未知的目录树数据结构:', result.data);
      // The first two levels open in the tree's first drawing, so that it is built once, open,
      // rather than built closed and then opened before any frame shows it.
      const keys: string[] = [];
      for (const top of nodes ?? []) {
        keys.push(String(top.id));
        for (const child of top.children ?? []) keys.push(String(child.id));
      }
      this.state.expandedKeys = keys;
      this.state.treeData = nodes ?? [];
      await this.deps.nextTick();
    } catch (error) {
      this.deps.toasts.error(`加载目录树失败: ${errorText(error)}`);
      this.state.treeData = [];
    }
  }

  /** Loads the user's QR codes; concurrent callers share one request. */
  loadQRCodes(): Promise<void> {
    this.qrLoading ??= (async () => {
      try {
        const codes = await this.deps.getUserQRCodes();
        if (codes?.qrcode_browse && codes?.qrcode_download) {
          this.state.userQRCodes = {
            qrcode_browse: codes.qrcode_browse,
            qrcode_download: codes.qrcode_download,
          };
        } else {
          this.deps.toasts.error('获取二维码失败');
        }
      } catch (error) {
        this.deps.toasts.error(`获取二维码错误: ${errorText(error)}`);
      } finally {
        this.qrLoading = null;
      }
    })();
    return this.qrLoading;
  }

  // ---- listing -------------------------------------------------------------------------

  private resetList(): void {
    this.state.pagination.currentPage = 1;
    this.state.pagination.hasMore = true;
    this.fileList.value = [];
    // Whatever is in flight now answers for an older folder or keyword.
    this.latest.invalidate();
  }

  /** Lists a folder ("" for the whole catalogue) from its first page. */
  listFolder(folderPath: string): Promise<void> {
    this.state.currentFolderPath = folderPath;
    this.resetList();
    return this.loadPage(false);
  }

  /**
   * One page load. While one is in flight nothing else is sent: a replacing load asked
   * for meanwhile runs as soon as the current one settles (whose answer is then dropped);
   * an appending one is simply not made. Resolves when the list is up to date.
   */
  loadPage(append: boolean): Promise<void> {
    if (this.running) {
      if (!append) {
        this.latest.invalidate();
        this.reloadPending = true;
      }
      return this.running;
    }
    this.running = this.runLoads(append);
    return this.running;
  }

  private async runLoads(append: boolean): Promise<void> {
    try {
      let appending = append;
      for (;;) {
        await this.fetchPage(appending);
        if (!this.reloadPending || this.disposed) break;
        this.reloadPending = false;
        appending = false;
      }
    } finally {
      this.reloadPending = false;
      this.running = null;
      this.state.pagination.loading = false;
    }
  }

  private async fetchPage(append: boolean): Promise<void> {
    const ticket = this.latest.next();
    const pagination = this.state.pagination;
    pagination.loading = true;
    try {
      const result = await this.deps.paperApi.getPaperList({
        page: pagination.currentPage,
        page_size: PAGE_SIZE,
        file_path: this.state.currentFolderPath || undefined,
        keyword: this.state.searchKeyword.trim() || undefined,
      });
      if (!ticket.current) return;
      if (!result.success) {
        this.deps.toasts.error(`加载试卷列表失败: ${result.message || '未知错误'}`);
        if (!append) this.fileList.value = [];
        pagination.hasMore = false;
        return;
      }
      const answer = readListAnswer(result.data as never);
      if (!answer.known) console.log('📋 未知的数据结构:', result.data);
      const rows = answer.records.map(toRow);
      if (append && this.deps.frameStart) {
        await this.deps.frameStart();
        // A folder, search or leaving in the meantime drops the page as it would the answer.
        if (!ticket.current) return;
      }
      this.fileList.value = append ? this.fileList.value.concat(rows) : rows;
      pagination.total = answer.total;
      pagination.hasMore = hasMoreAfter(answer.total, rows.length, this.fileList.value.length);
      if (!append && this.fileList.value.length === 0) this.deps.toasts.info('目录中暂无试卷');
    } catch (error) {
      if (!ticket.current) return;
      this.deps.toasts.error(`加载试卷列表失败: ${errorText(error)}`);
      if (!append) this.fileList.value = [];
      pagination.hasMore = false;
    }
  }

  // ---- folders -------------------------------------------------------------------------

  selectFolder(node: FolderNode): Promise<void> {
    this.state.isLoadingMore = false;
    this.state.currentKey = String(node.id);
    this.state.currentPath = node.folder_name || node.name || '未知目录';
    // The search text stays: the folder is listed with it as keyword.
    return this.listFolder(node.folder_path || node.path || '');
  }

  /** Finds a second-level folder by its exact name, opens its parent and selects it. */
  async locateFolder(name: string): Promise<void> {
    let target: FolderNode | null = null;
    let parent: FolderNode | null = null;
    for (const top of this.state.treeData) {
      target = (top.children ?? []).find((child) => child.folder_name === name) ?? null;
      if (target) {
        parent = top;
        break;
      }
    }
    if (!target || !parent) {
      this.deps.toasts.warning(`未找到分类: ${name}，请检查分类名称是否正确`);
      await this.listFolder(
        this.state.currentPath === '/' ? '' : (this.state.currentFolderPath ?? ''),
      );
      return;
    }
    const keys = [...this.state.expandedKeys];
    if (!keys.includes(String(parent.id))) keys.push(String(parent.id));
    if ((target.children?.length ?? 0) > 0 && !keys.includes(String(target.id)))
      keys.push(String(target.id));
    this.state.expandedKeys = keys;
    this.state.currentKey = String(target.id);
    await this.deps.nextTick();
    const listed = this.selectFolder(target);
    this.deps.toasts.success(`已定位到分类: ${name}`);
    await listed;
  }

  /** Opening a folder row of the list: its path is built from the names shown. */
  openFolderRow(row: CatalogueRow): Promise<void> {
    const path =
      this.state.currentPath === '/' ? `/${row.name}` : `${this.state.currentPath}/${row.name}`;
    this.state.currentPath = path;
    return this.listFolder(path);
  }

  // ---- search --------------------------------------------------------------------------

  /** Every input event of the box, clearing included. */
  onSearchInput(text: string): void {
    this.state.searchKeyword = text;
    this.resetList();
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = setTimeout(() => {
      this.searchTimer = null;
      if (!this.disposed) void this.loadPage(false);
    }, SEARCH_DEBOUNCE_MS);
  }

  async quickAccessSearch(category: string): Promise<void> {
    this.state.searchKeyword = category;
    this.deps.toasts.success(`正在搜索 "${category}" 相关试卷`);
    this.resetList();
    await this.loadPage(false);
    if (this.disposed || this.fileList.value.length > 0) return;
    console.log('🔍 搜索结果为空，尝试展开对应文件夹');
    await this.locateFolder(category);
  }

  // ---- scrolling -----------------------------------------------------------------------

  /** The table area scrolled: near its bottom, at most once per 1500 ms, load more. */
  onTableScroll(area: Pick<HTMLElement, 'scrollTop' | 'scrollHeight' | 'clientHeight'>): void {
    if (this.fileList.value.length === 0) return;
    if (area.scrollHeight <= area.clientHeight) return;
    if (area.scrollHeight - area.scrollTop - area.clientHeight > SCROLL_BOTTOM_PX) return;
    if (!this.takeScrollTrigger()) return;
    void this.loadMore();
  }

  /**
   * The keyboard made the last loaded row current: the next page loads as if the area had
   * been scrolled to its bottom, under the same once-per-1500-ms gate. The area is not moved
   * back up, so the current row stays in view.
   */
  reachedEnd(): void {
    if (this.fileList.value.length === 0) return;
    if (!this.takeScrollTrigger()) return;
    void this.loadMore({ scrollBack: false });
  }

  /** One gate for scrolling and the keyboard: at most one trigger per 1500 ms. */
  private takeScrollTrigger(): boolean {
    const now = this.now();
    if (now - this.lastScrollTrigger < SCROLL_TRIGGER_GAP_MS) return false;
    this.lastScrollTrigger = now;
    return true;
  }

  async loadMore(options: { scrollBack?: boolean } = {}): Promise<void> {
    await this.deps.nextTick();
    const area = this.deps.tableArea();
    if (!area) {
      console.log('无法获取表格容器元素，跳过滚动操作');
      return;
    }
    if (options.scrollBack !== false) area.scrollTop = Math.max(0, area.scrollTop - SCROLL_BACK_PX);
    const pagination = this.state.pagination;
    if (this.state.isLoadingMore || pagination.loading) {
      console.log('📋 已有加载任务在进行中，跳过本次请求');
      return;
    }
    if (!pagination.hasMore || this.disposed) return;
    this.state.isLoadingMore = true;
    pagination.currentPage += 1;
    try {
      await this.loadPage(true);
    } catch (error) {
      console.log('📋 加载更多数据失败:', error);
      pagination.currentPage -= 1;
    } finally {
      this.state.isLoadingMore = false;
      console.log('📋 释放加载锁');
    }
  }

  // ---- rows ----------------------------------------------------------------------------

  /** A finished download raises the row's counter (the row object is replaced). */
  countDownload(row: CatalogueRow): void {
    const list = this.fileList.value;
    const index = list.indexOf(row);
    const at = index >= 0 ? index : list.findIndex((r) => r.id !== undefined && r.id === row.id);
    if (at < 0) return;
    const next = list.slice();
    next[at] = { ...list[at], downloadCount: list[at].downloadCount + 1 };
    this.fileList.value = next;
  }
}
