// The shared point balances and daily maxima shown by the user card and the profile.
// Records are always replaced whole, so a view never sees half of an old and half of a
// new record.
import { reactive, readonly } from 'vue';
import {
  emptyDailyMaxLimits,
  emptyUserPoints,
  pointApi,
  type DailyMaxLimits,
  type UserPoints,
} from '@/services/vip';

export interface PointState {
  points: UserPoints;
  limits: DailyMaxLimits;
  initialized: boolean;
}

export const pointStore = reactive<PointState>({
  points: emptyUserPoints(),
  limits: emptyDailyMaxLimits(),
  initialized: false,
});

const readOnlyState = readonly(pointStore);

async function initOnce(): Promise<void> {
  if (pointStore.initialized) return;
  const [points, limits] = await Promise.all([
    pointApi.getUserPointsInfo(),
    pointApi.getDailyMaxLimits(),
  ]);
  if (points.success && points.data) pointStore.points = points.data;
  if (limits.success && limits.data) pointStore.limits = limits.data;
  // Both failed: stay uninitialised so the next caller tries again.
  if (points.success || limits.success) pointStore.initialized = true;
}

async function refreshPoints(): Promise<void> {
  const result = await pointApi.getUserPointsInfo();
  if (result.success && result.data) pointStore.points = result.data;
}

async function refreshLimits(): Promise<void> {
  const result = await pointApi.getDailyMaxLimits();
  if (result.success && result.data) pointStore.limits = result.data;
}

async function refreshAll(): Promise<void> {
  const [points, limits] = await Promise.all([
    pointApi.getUserPointsInfo(),
    pointApi.getDailyMaxLimits(),
  ]);
  if (points.success && points.data) pointStore.points = points.data;
  if (limits.success && limits.data) pointStore.limits = limits.data;
  pointStore.initialized = true;
}

function setPoints(p?: Partial<Record<keyof UserPoints, unknown>> | null): void {
  pointStore.points = {
    browse_points: typeof p?.browse_points === 'number' ? p.browse_points : 0,
    download_points: typeof p?.download_points === 'number' ? p.download_points : 0,
  };
}

export interface PointStoreAccessor {
  readonly points: Readonly<UserPoints>;
  readonly limits: Readonly<DailyMaxLimits>;
  readonly initialized: boolean;
  initOnce(): Promise<void>;
  refreshPoints(): Promise<void>;
  refreshLimits(): Promise<void>;
  refreshAll(): Promise<void>;
  setPoints(p?: Partial<Record<keyof UserPoints, unknown>> | null): void;
}

export function usePointStore(): PointStoreAccessor {
  return {
    get points() {
      return readOnlyState.points as Readonly<UserPoints>;
    },
    get limits() {
      return readOnlyState.limits as Readonly<DailyMaxLimits>;
    },
    get initialized() {
      return pointStore.initialized;
    },
    initOnce,
    refreshPoints,
    refreshLimits,
    refreshAll,
    setPoints,
  };
}

/** The card and the profile show a balance against a month of the level's daily maximum. */
export const MONTH_FACTOR = 30;

export interface MonthlyUsage {
  held: number;
  max: number;
}

/** Points held of `kind` and 30 × the daily maximum of the user's level; a missing
 *  field counts as 0. */
export function monthlyUsage(
  points: Readonly<Partial<UserPoints>> | null | undefined,
  limits: Readonly<Partial<DailyMaxLimits>> | null | undefined,
  isVip: boolean,
  kind: 'view' | 'download',
): MonthlyUsage {
  const held = (kind === 'view' ? points?.browse_points : points?.download_points) ?? 0;
  const level = isVip ? limits?.vip : limits?.normal;
  const max = (kind === 'view' ? level?.view_max : level?.download_max) ?? 0;
  return { held, max: MONTH_FACTOR * max };
}
