// The sidebar card's texts and its refresh cycle, apart from the component so both can be
// tested with fake timers. The card owns one timer, the 5-second silent refresh.
import { ref, shallowRef, type Ref, type ShallowRef } from 'vue';
import AuthService from '@/core/auth';
import { LatestRequest } from '@/core/latest';
import { Poller } from '@/core/poller';
import type { Toasts } from '@/core/toast';
import { useUserStore } from '@/core/userStore';
import { monthlyUsage, usePointStore, type PointStoreAccessor } from '@/services/pointStore';
import VipService, { type DailyMaxLimits, type UserPoints, type VipStatus } from '@/services/vip';

export const REFRESH_INTERVAL_MS = 5000;

export function vipExpireText(vipStatus: VipStatus | null, isVip: boolean): string {
  if (!vipStatus) return '未获取VIP信息';
  if (!isVip) return '普通会员';
  const days = VipService.getVipRemainingDays(vipStatus.vip_expire_time);
  return days > 0 ? `VIP剩余${days}天` : 'VIP已过期';
}

export function pointsFigure(
  points: Readonly<UserPoints> | null | undefined,
  limits: Readonly<DailyMaxLimits> | null | undefined,
  isVip: boolean,
  kind: 'view' | 'download',
): string {
  const { held, max } = monthlyUsage(points, limits, isVip, kind);
  return `${held}/${max}`;
}

export class UserCardController {
  readonly vipStatus: Ref<VipStatus | null> = ref(null);
  readonly silentRefreshing = ref(false);
  /** Obtained at mount; reactive so the card's figures follow it from then on. */
  readonly store: ShallowRef<PointStoreAccessor | null> = shallowRef(null);
  /** Ticks are not chained: each starts on time, even while an earlier one waits. */
  private readonly refreshTimer = new Poller(() => this.tick(), {
    intervalMs: REFRESH_INTERVAL_MS,
    overlap: true,
  });
  /** Status replies of overlapping loads: an older one never overwrites a newer one. */
  private readonly statusReplies = new LatestRequest();
  private unmounted = false;

  constructor(private readonly toasts: Pick<Toasts, 'success' | 'error'>) {}

  get hasTimer(): boolean {
    return this.refreshTimer.active;
  }

  /** Store first, then the status, and only then the periodic refresh. */
  async mount(): Promise<void> {
    const store = usePointStore();
    this.store.value = store;
    await store.initOnce();
    if (this.unmounted) return;
    await this.loadVipStatus();
    if (this.unmounted) return;
    this.refreshTimer.start();
  }

  unmount(): void {
    this.unmounted = true;
    this.refreshTimer.dispose();
    this.statusReplies.dispose();
  }

  async loadVipStatus(): Promise<void> {
    // Asking also ends a session whose token has expired.
    if (!AuthService.isLoggedIn()) {
      this.statusReplies.invalidate();
      this.vipStatus.value = null;
      return;
    }
    // Rejects only without a token: then the card knows no status.
    const request = () => VipService.getVipStatus().catch(() => null);
    await this.statusReplies.runInOrder(request, (status) => {
      this.vipStatus.value = status;
      if (this.store.value && status) {
        this.store.value.setPoints({
          browse_points: typeof status.daily_view_count === 'number' ? status.daily_view_count : 0,
          download_points:
            typeof status.daily_download_count === 'number' ? status.daily_download_count : 0,
        });
      }
    });
  }

  loadVipStatusSilent(): Promise<void> {
    return this.loadVipStatus();
  }

  /** One periodic refresh; ticks are not chained and may overlap. */
  async tick(): Promise<void> {
    this.silentRefreshing.value = true;
    try {
      useUserStore().refreshFromAuth();
      await this.loadVipStatusSilent();
    } finally {
      this.silentRefreshing.value = false;
    }
  }

  /** The refresh button. */
  async refreshUserInfo(): Promise<void> {
    try {
      useUserStore().refreshFromAuth();
      await this.loadVipStatus();
      this.toasts.success('用户信息已刷新');
    } catch (error) {
      console.error('刷新用户信息失败:', error);
      this.toasts.error('刷新失败，请稍后重试');
    }
  }

  /** Called synchronously whenever the store's user record is replaced. The card's own
   *  tick replaces it every time; only replacements from elsewhere reload everything. */
  userChanged(): void {
    if (this.silentRefreshing.value) return;
    if (this.store.value) void this.store.value.refreshAll();
    void this.loadVipStatus();
  }
}
