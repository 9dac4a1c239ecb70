// The dashboard's loads, statistics and ways out (a category, a quick-access card, a
// paper), apart from the page so they can be tested with a stubbed service.
import { reactive } from 'vue';
import type { RouteLocationRaw } from 'vue-router';
import { apiGet, type ApiResult } from '@/core/api';
import type { Toasts } from '@/core/toast';
import type { Paper, PaperApi } from '@/services/paper';

export interface DashboardCategory {
  class: string;
  list?: Paper[];
  [field: string]: unknown;
}

export interface BoardEntry {
  key?: unknown;
  value?: unknown;
}

export interface BoardStats {
  totalPapers: unknown;
  totalCategories: number;
  recentPapers: number;
  popularPapers: number;
}

/** A base-10 integer, or 0 when absent or not a number. */
export function boardNumber(value: unknown): number {
  if (value === null || value === undefined) return 0;
  const parsed = Number.parseInt(String(value), 10);
  return Number.isNaN(parsed) ? 0 : parsed;
}

/** The four statistics from the "ExamBoard" entries; keys are trimmed, later ones win. */
export function boardStats(list: unknown): BoardStats {
  const table = new Map<string, unknown>();
  if (Array.isArray(list)) {
    for (const entry of list as BoardEntry[]) {
      if (entry && typeof entry.key === 'string') table.set(entry.key.trim(), entry.value);
    }
  }
  const papers = table.get('examCount');
  return {
    totalPapers: papers === undefined || papers === null || papers === '' ? 0 : papers,
    totalCategories: boardNumber(table.get('classCount')),
    recentPapers: boardNumber(table.get('weekAddCount')),
    popularPapers: boardNumber(table.get('hotExamCount')),
  };
}

export const QUICK_ICONS = [
  'Lightning',
  'ArrowRight',
  'Cpu',
  'MagicStick',
  'TrendCharts',
  'View',
  'Microphone',
  'Monitor',
] as const;

export type QuickIcon = (typeof QUICK_ICONS)[number];

export interface QuickCategory {
  name: string;
  description: string;
  icon: QuickIcon;
  gradient: string;
}

function text(value: unknown): string {
  return typeof value === 'string'
    ? value
    : value === undefined || value === null
      ? ''
      : String(value);
}

export function quickCategories(list: unknown): QuickCategory[] {
  if (!Array.isArray(list)) return [];
  return list.map((raw: Record<string, unknown> | null) => {
    const entry = raw ?? {};
    const icon = QUICK_ICONS.find((name) => name === entry.icon) ?? 'Lightning';
    return {
      name: text(entry.name),
      description: text(entry.description),
      icon,
      gradient: text(entry.gradient),
    };
  });
}

/** The quick-access strip's one request, made each time the strip is created. */
export async function loadQuickCategories(get: typeof apiGet = apiGet): Promise<QuickCategory[]> {
  const result = await get<{ list?: unknown }>('/categories');
  if (!result.success) {
    console.error('加载分类失败:', result.message || 'unknown');
    return [];
  }
  return quickCategories(result.data?.list);
}

export const PAPERS_PER_CATEGORY = 10;

export function firstPapers(category: DashboardCategory): Paper[] {
  return (Array.isArray(category.list) ? category.list : []).slice(0, PAPERS_PER_CATEGORY);
}

export function sizeText(size: unknown): string {
  return size === undefined || size === null || size === '' ? '-' : String(size);
}

export interface QuickCardClick {
  category: string;
  description: string;
}

export interface DashboardDeps {
  apiGet: typeof apiGet;
  paperApi: Pick<PaperApi, 'checkPointsPermission' | 'incrementPreviewClick'>;
  consumePoints: (
    pointType: string,
    points: number,
    description: string,
    relatedId: string | number,
  ) => Promise<ApiResult<unknown>>;
  navigate: (to: RouteLocationRaw) => unknown;
  toasts: Pick<Toasts, 'success' | 'error'>;
}

export class DashboardController {
  readonly state = reactive({
    loading: false,
    error: '',
    dashboardData: [] as DashboardCategory[],
    totalPapers: 0 as unknown,
    totalCategories: 0,
    recentPapers: 0,
    popularPapers: 0,
  });

  constructor(private readonly deps: DashboardDeps) {}

  async loadDashboardData(): Promise<void> {
    const s = this.state;
    s.loading = true;
    s.error = '';
    try {
      console.log('📊 Dashboard API - 获取Dashboard数据');
      const result = await this.deps.apiGet<{ class_list?: DashboardCategory[] }>(
        '/card/dashboard',
      );
      console.log('📊 Dashboard API - 响应结果:', result);
      if (result.success && result.data) {
        const list = result.data.class_list;
        s.dashboardData = Array.isArray(list) ? list : [];
        await this.loadExamBoardStats();
        console.log('Dashboard数据加载成功:', s.dashboardData);
      } else {
        this.fail(result.success ? '' : result.message);
      }
    } catch (error) {
      this.fail(error instanceof Error ? error.message : String(error));
    } finally {
      s.loading = false;
    }
  }

  private fail(message: string | undefined): void {
    this.state.error = message || 'Dashboard数据加载失败';
    this.deps.toasts.error(this.state.error);
  }

  async loadExamBoardStats(): Promise<void> {
    try {
      const result = await this.deps.apiGet<{ list?: unknown }>('/dict/by-type', {
        type: 'ExamBoard',
      });
      if (!result.success || !result.data) return;
      Object.assign(this.state, boardStats(result.data.list ?? []));
    } catch (error) {
      console.error('读取字典数据失败:', error);
    }
  }

  viewCategoryDetail(category: DashboardCategory): void {
    console.log('查看分类详情:', category.class);
    void this.deps.navigate({
      name: 'ExamManagement',
      query: { category: category.class, folderName: category.class },
    });
  }

  handleQuickCardClick(event: QuickCardClick): void {
    console.log('Dashboard接收到快捷卡片点击事件:', event);
    void this.deps.navigate({
      path: '/exam',
      query: { quickAccess: 'true', category: event.category },
    });
    this.deps.toasts.success(`正在跳转到 ${event.category} 分类`);
  }

  async viewPaper(paper: Paper): Promise<void> {
    try {
      const permission = await this.deps.paperApi.checkPointsPermission('view');
      if (!permission.allowed) {
        if (permission.reason === 'insufficient_points') {
          void this.deps.navigate({
            name: 'DocumentViewer',
            query: { id: String(paper.id ?? ''), showQRCode: 'true', qrCodeType: 'browse' },
          });
        } else if (permission.needLogin) {
          void this.deps.navigate('/login');
        }
        return;
      }
      const id = paper.id ?? '';
      if (id !== '') {
        try {
          await this.deps.paperApi.incrementPreviewClick(id);
        } catch {
          // Statistics only: the preview goes on.
        }
      }
      let charged: ApiResult<unknown>;
      try {
        charged = await this.deps.consumePoints('browse', 1, '预览试卷', id);
      } catch (error) {
        this.deps.toasts.error((error instanceof Error && error.message) || '预览扣点失败');
        return;
      }
      if (!charged.success) {
        this.deps.toasts.error(charged.message || '预览扣点失败');
        return;
      }
      void this.deps.navigate({ name: 'DocumentViewer', query: { id: String(id) } });
    } catch (error) {
      console.error('打开试卷失败:', error);
      this.deps.toasts.error('打开试卷失败');
    }
  }
}
