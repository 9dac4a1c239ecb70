// Membership (VIP) status and point balances: the client's only access to /vip/* and
// /point/*. Status reads fall back to an "ordinary member with nothing left" record so a
// page never has to handle a missing status; services never show messages themselves.
import { apiGet, apiPost, type ApiResult } from '@/core/api';
import AuthService from '@/core/auth';

export interface VipStatus {
  is_vip: boolean;
  vip_expire_time: string | null;
  daily_view_count: number;
  daily_download_count: number;
  daily_view_limit: number;
  daily_download_limit: number;
  remaining_views: number;
  remaining_downloads: number;
  [field: string]: unknown;
}

export interface VipUsageStats {
  daily_view_count: number;
  daily_download_count: number;
  total_view_count: number;
  total_download_count: number;
  [field: string]: unknown;
}

export interface UserPoints {
  browse_points: number;
  download_points: number;
  [field: string]: unknown;
}

export interface LevelLimits {
  view_max: number;
  download_max: number;
  [field: string]: unknown;
}

export interface ShareReward {
  total_points?: number;
  preview_points?: number;
  download_points?: number;
  [field: string]: unknown;
}

export interface DailyMaxLimits {
  normal: LevelLimits;
  vip: LevelLimits;
  share?: { sharer?: ShareReward; [field: string]: unknown };
  [field: string]: unknown;
}

export interface VipPermission {
  allowed: boolean;
  reason: string;
  [field: string]: unknown;
}

export interface VipStatusTag {
  text: string;
  type: 'info' | 'warning' | 'primary' | 'success';
  color: string;
}

export type UsageKind = 'view' | 'download';

/** Balances before anything has loaded. */
export function emptyUserPoints(): UserPoints {
  return { browse_points: 0, download_points: 0 };
}

/** Daily maxima before anything has loaded: every maximum 0. */
export function emptyDailyMaxLimits(): DailyMaxLimits {
  return {
    normal: { view_max: 0, download_max: 0 },
    vip: { view_max: 0, download_max: 0 },
  };
}
export type PointType = 'browse' | 'download';

const DAY_MS = 86_400_000;

function fallbackVipStatus(): VipStatus {
  return {
    is_vip: false,
    vip_expire_time: null,
    daily_view_count: 0,
    daily_download_count: 0,
    daily_view_limit: 5,
    daily_download_limit: 3,
    remaining_views: 5,
    remaining_downloads: 3,
  };
}

function fallbackUsageStats(): VipUsageStats {
  return {
    daily_view_count: 0,
    daily_download_count: 0,
    total_view_count: 0,
    total_download_count: 0,
  };
}

function requireToken(): void {
  if (!AuthService.getAuthToken()) throw new Error('未登录');
}

/** Milliseconds until the expiry, or null when there is no usable expiry. */
function msUntil(time: string | null | undefined): number | null {
  if (!time) return null;
  const at = new Date(time).getTime();
  if (Number.isNaN(at)) return null;
  return at - Date.now();
}

// Made on first use: a formatter loads the engine's locale and calendar data (about 2 MiB in
// WebKit), which the sign-in screen never needs.
let localDateTime: Intl.DateTimeFormat | null = null;
const localDateTimeFormat = (): Intl.DateTimeFormat =>
  (localDateTime ??= new Intl.DateTimeFormat('zh-CN', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    hourCycle: 'h23',
  }));

/** Local date and time as YYYY/MM/DD HH:MM on a 24-hour clock; a text the date parser
 *  cannot read is returned as it came. */
export function formatLocalDateTime(time: string): string {
  const at = new Date(time);
  return Number.isNaN(at.getTime()) ? time : localDateTimeFormat().format(at);
}

class VipServiceImpl {
  async getVipStatus(): Promise<VipStatus> {
    requireToken();
    const result = await apiGet<VipStatus>('/vip/status');
    if (result.success) return result.data as VipStatus;
    console.error('获取VIP状态失败:', new Error(result.message || '获取VIP状态失败'));
    return fallbackVipStatus();
  }

  async checkVipPermission(action: string): Promise<ApiResult<VipPermission>> {
    requireToken();
    try {
      return await apiPost<VipPermission>('/vip/check-permission', { action });
    } catch (error) {
      console.error('检查VIP权限失败:', error);
      return {
        success: false,
        message: '权限检查失败',
        data: { allowed: false, reason: 'network_error' },
      };
    }
  }

  async getVipUsageStats(): Promise<VipUsageStats> {
    requireToken();
    const result = await apiGet<VipUsageStats>('/vip/usage-stats');
    if (result.success) return result.data as VipUsageStats;
    console.error('获取VIP使用统计失败:', new Error(result.message || '获取使用统计失败'));
    return fallbackUsageStats();
  }

  async incrementUsage(action_type: string): Promise<unknown> {
    requireToken();
    const result = await apiPost('/vip/increment-usage', { action_type });
    if (result.success) return result.data;
    const message = result.message || '增加使用次数失败';
    console.error('增加使用次数失败:', new Error(message));
    return { success: false, message };
  }

  formatVipExpireTime(time: string | null | undefined): string {
    if (!time) return '未开通';
    const left = msUntil(time);
    if (left !== null && left <= 0) return '已过期';
    return formatLocalDateTime(time);
  }

  getVipRemainingDays(time: string | null | undefined): number {
    const left = msUntil(time);
    if (left === null || left <= 0) return 0;
    return Math.ceil(left / DAY_MS);
  }

  isVipUser(status: VipStatus | null | undefined): boolean {
    if (!status || status.is_vip !== true) return false;
    const left = msUntil(status.vip_expire_time);
    return left !== null && left > 0;
  }

  getVipStatusTag(status: VipStatus | null | undefined): VipStatusTag {
    if (!status || !this.isVipUser(status)) {
      return { text: '普通用户', type: 'info', color: '#909399' };
    }
    const days = this.getVipRemainingDays(status.vip_expire_time);
    const text = `VIP (${days}天后到期)`;
    if (days <= 3) return { text, type: 'warning', color: '#E6A23C' };
    if (days <= 7) return { text, type: 'primary', color: '#409EFF' };
    return { text, type: 'success', color: '#67C23A' };
  }

  getUsageText(status: VipStatus | null | undefined, kind: string): string {
    if (!status) return '0/0';
    if (kind === 'view') {
      return `${status.daily_view_count ?? 0}/${status.daily_view_limit || 5}`;
    }
    if (kind === 'download') {
      return `${status.daily_download_count ?? 0}/${status.daily_download_limit || 3}`;
    }
    return '0/0';
  }
}

export const VipService = new VipServiceImpl();
export default VipService;

export const pointApi = {
  consumePoints(
    point_type: PointType | string,
    points = 1,
    description = '',
    related_id?: string | number | null,
  ): Promise<ApiResult<UserPoints>> {
    return apiPost<UserPoints>('/point/consume', {
      point_type,
      points,
      description,
      related_id: related_id === undefined || related_id === null ? '' : String(related_id),
    });
  },

  getUserPointsInfo(): Promise<ApiResult<UserPoints>> {
    return apiGet<UserPoints>('/point/info');
  },

  getDailyMaxLimits(): Promise<ApiResult<DailyMaxLimits>> {
    return apiGet<DailyMaxLimits>('/point/rules/max');
  },
};
