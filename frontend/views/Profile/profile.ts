// The profile page's display rules: masked phone, dates, usage texts and bars.
import { monthlyUsage } from '@/services/pointStore';
import VipService, {
  formatLocalDateTime,
  type DailyMaxLimits,
  type UserPoints,
  type VipStatus,
} from '@/services/vip';

export type UsageKind = 'view' | 'download';

/** The first run of eleven digits shows only its first three and last four digits. */
export function formatPhone(phone: string | null | undefined): string {
  if (!phone) return '未绑定';
  return phone.replace(/(\d{3})\d{4}(\d{4})/, '$1****$2');
}

export function formatDate(value: string | null | undefined): string {
  return value ? formatLocalDateTime(value) : '未知';
}

function usage(
  kind: UsageKind,
  vipStatus: VipStatus | null,
  points: Readonly<UserPoints> | null,
  limits: Readonly<DailyMaxLimits> | null,
) {
  return monthlyUsage(points, limits, VipService.isVipUser(vipStatus), kind);
}

export function getUsageText(
  kind: UsageKind,
  vipStatus: VipStatus | null,
  points: Readonly<UserPoints> | null,
  limits: Readonly<DailyMaxLimits> | null,
): string {
  const { held, max } = usage(kind, vipStatus, points, limits);
  return `${held}/${max}`;
}

export function getUsagePercentage(
  kind: UsageKind,
  vipStatus: VipStatus | null,
  points: Readonly<UserPoints> | null,
  limits: Readonly<DailyMaxLimits> | null,
): number {
  if (!vipStatus) return 0;
  const { held, max } = usage(kind, vipStatus, points, limits);
  // Without a known maximum the bar only says whether anything is left.
  if (max === 0) return held > 0 ? 100 : 0;
  return Math.min(100, (held / max) * 100);
}

export function getProgressColor(percentage: number): string {
  if (percentage <= 20) return '#F56C6C';
  if (percentage <= 50) return '#E6A23C';
  return '#67C23A';
}
