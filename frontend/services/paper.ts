// The paper endpoints and the quota gate in front of every preview and download. The gate
// only reads the points left today; charging a point is the caller's own consumePoints
// call. Nothing is cached: every call asks the service afresh.
import { apiDownload, apiGet, apiPost, type ApiResult } from '@/core/api';
import AuthService from '@/core/auth';
import { elementToasts, type Toasts } from '@/core/toast';
import VipService, { type VipStatus } from '@/services/vip';

/** One paper as the service delivers it; any field may be missing. */
export interface Paper {
  id?: number | string;
  file_name?: string;
  file_path?: string;
  file_style?: string;
  file_size?: string | number;
  create_time?: string;
  createTime?: string;
  updated_at?: string;
  [field: string]: unknown;
}

/** The three shapes `/paper/list` answers with. */
export type PaperListData =
  | Paper[]
  | { list: Paper[]; total?: number; [field: string]: unknown }
  | { papers: Paper[]; total?: number; [field: string]: unknown };

export interface PaperListParams {
  page?: number;
  page_size?: number;
  file_path?: string | null;
  keyword?: string | null;
  [key: string]: unknown;
}

export type PointsAction = 'view' | 'download' | string;

export interface PointsPermission {
  allowed: boolean;
  message: string;
  needLogin?: true;
  remainingPoints?: number;
  reason?: 'insufficient_points';
}

export interface PaperApi {
  getPaperList(params?: PaperListParams): Promise<ApiResult<PaperListData>>;
  checkPointsPermission(action: PointsAction): Promise<PointsPermission>;
  downloadPaper(id: number | string | null | undefined, fileName?: string): Promise<ApiResult>;
  incrementPreviewClick(id: number | string | null | undefined): Promise<ApiResult>;
}

export interface PaperApiDeps {
  toasts: Toasts;
  getVipStatus: () => Promise<VipStatus>;
}

const EMPTY_ID = '试卷ID不能为空';

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function isEmptyId(id: number | string | null | undefined): id is null | undefined | '' {
  return id === null || id === undefined || id === '';
}

/** The id as one path segment: a numeric id is unchanged, anything else cannot leave it. */
function idSegment(id: number | string): string {
  return encodeURIComponent(String(id));
}

function actionWord(action: PointsAction): string {
  return action === 'view' ? '预览' : '下载';
}

function remainingFor(status: VipStatus, action: PointsAction): number {
  if (action === 'view') return Number(status?.daily_view_count ?? 0) || 0;
  if (action === 'download') return Number(status?.daily_download_count ?? 0) || 0;
  return 0;
}

export function createPaperApi(deps: PaperApiDeps): PaperApi {
  const { toasts } = deps;

  async function checkPointsPermission(action: PointsAction): Promise<PointsPermission> {
    const word = actionWord(action);
    try {
      if (!AuthService.getAuthToken()) {
        const message = `请先登录后再进行${word}操作`;
        toasts.error(message);
        return { allowed: false, message, needLogin: true };
      }
      let status: VipStatus;
      try {
        status = await deps.getVipStatus();
      } catch (error) {
        console.error('获取用户点数状态失败:', error);
        const message = `获取用户状态失败，无法进行${word}操作`;
        toasts.error(message);
        return { allowed: false, message };
      }
      const remainingPoints = remainingFor(status, action);
      if (remainingPoints > 0) {
        return { allowed: true, message: '权限验证通过', remainingPoints };
      }
      const message = `今日${word}点数已用完，剩余点数：${remainingPoints}`;
      toasts.error(message);
      return { allowed: false, message, remainingPoints, reason: 'insufficient_points' };
    } catch (error) {
      console.error('点数权限检查失败:', error);
      const message = '权限验证失败，请稍后重试';
      toasts.error(message);
      return { allowed: false, message };
    }
  }

  async function getPaperList(params: PaperListParams = {}): Promise<ApiResult<PaperListData>> {
    console.log('📋 试卷API - 请求参数:', params);
    const result = await apiGet<PaperListData>('/paper/list', params);
    console.log('📋 试卷API - 响应结果:', result);
    return result;
  }

  async function downloadPaper(
    id: number | string | null | undefined,
    fileName = '',
  ): Promise<ApiResult> {
    try {
      if (isEmptyId(id)) throw new Error(EMPTY_ID);
      const permission = await checkPointsPermission('download');
      if (!permission.allowed) {
        return {
          success: false,
          message: permission.message,
          error: 'points_permission_denied',
        };
      }
      const saveName = fileName || `paper_${id}`;
      const result = await apiDownload(`/paper/${idSegment(id)}/download`, saveName);
      if (result.success) console.log(`试卷下载开始: ID=${id}, 文件名=${fileName}`);
      return result;
    } catch (error) {
      console.error('下载试卷失败:', error);
      const text = errorText(error);
      return { success: false, message: `下载失败: ${text}`, error: text };
    }
  }

  async function incrementPreviewClick(id: number | string | null | undefined): Promise<ApiResult> {
    try {
      if (isEmptyId(id)) throw new Error(EMPTY_ID);
      const result = await apiPost(`/paper/${idSegment(id)}/increment-click`, {});
      if (result.success) console.log(`预览点击次数统计成功: ID=${id}`);
      return result;
    } catch (error) {
      // An empty id is a plain refusal, not a fault worth an error line.
      const text = errorText(error);
      if (text !== EMPTY_ID) console.error('预览点击次数统计失败:', error);
      return { success: false, message: `预览统计失败: ${text}`, error: text };
    }
  }

  return { getPaperList, checkPointsPermission, downloadPaper, incrementPreviewClick };
}

export const paperApi: PaperApi = createPaperApi({
  toasts: elementToasts,
  getVipStatus: () => VipService.getVipStatus(),
});

export default paperApi;

/** A stored file by its static URL: no token and no time-out, as large files take long. */
export function fetchStoredFile(url: string): Promise<Response> {
  return fetch(url);
}
