// The points QR overlay: the user's QR code over the document and, for browse points, a
// 5-second poll that charges the one preview point as soon as the service has one. The
// poll runs one check at a time and this overlay charges at most once, ever.
import { reactive } from 'vue';
import { Poller } from '@/core/poller';
import type { Toasts } from '@/core/toast';
import type { UserQRCodes } from '@/core/auth';
import type { ApiResult } from '@/core/api';
import type { VipStatus } from '@/services/vip';
import { messageOf, type ViewerQuery } from './documentSource';

export const POINTS_POLL_MS = 5000;

export interface OverlayState {
  showQRCode: boolean;
  qrCodeType: string;
  userQRCodes: UserQRCodes;
}

export interface OverlayDeps {
  getUserQRCodes: () => Promise<UserQRCodes>;
  getVipStatus: () => Promise<VipStatus>;
  consumePoints: (
    pointType: string,
    points: number,
    description: string,
    relatedId: string,
  ) => Promise<ApiResult<unknown>>;
  toasts: Pick<Toasts, 'success' | 'error'>;
  /** The paper id sent with the charge ("" when embedded). */
  paperId: () => string;
  embedded: boolean;
  /** Loads the document again once the point is charged. */
  reload: () => unknown;
  navigate: (path: string) => unknown;
  emitClose: () => void;
}

export class PointsOverlayController {
  readonly state: OverlayState = reactive({
    showQRCode: false,
    qrCodeType: '',
    userQRCodes: { qrcode_browse: '', qrcode_download: '' },
  });
  private hasChargedViewPoint = false;
  private readonly poller = new Poller(() => this.checkPoints(), { intervalMs: POINTS_POLL_MS });

  constructor(private readonly deps: OverlayDeps) {}

  get charged(): boolean {
    return this.hasChargedViewPoint;
  }

  get polling(): boolean {
    return this.poller.active;
  }

  /** At mount: shown from the properties, else from the query; never waits on its loads. */
  setup(showQRCodeProp: boolean, qrCodeTypeProp: string, query: ViewerQuery): void {
    if (showQRCodeProp) {
      this.state.qrCodeType = qrCodeTypeProp || 'browse';
    } else if (query.showQRCode === 'true') {
      this.state.qrCodeType = query.qrCodeType || 'browse';
    } else {
      return;
    }
    this.state.showQRCode = true;
    void this.loadQRCodes();
    this.startPolling();
  }

  async loadQRCodes(): Promise<void> {
    try {
      const codes = await this.deps.getUserQRCodes();
      if (codes?.qrcode_browse && codes?.qrcode_download) {
        this.state.userQRCodes = {
          qrcode_browse: codes.qrcode_browse,
          qrcode_download: codes.qrcode_download,
        };
      } else {
        console.error('获取二维码失败:', codes);
        this.deps.toasts.error('获取二维码失败');
      }
    } catch (error) {
      console.error('获取二维码错误:', error);
      this.deps.toasts.error(`获取二维码错误: ${messageOf(error)}`);
    }
  }

  private startPolling(): void {
    if (this.poller.active || this.state.qrCodeType !== 'browse') return;
    this.poller.start();
  }

  /** One check; returns false once the point is charged, which ends the poll. */
  async checkPoints(): Promise<boolean> {
    let status: VipStatus;
    try {
      status = await this.deps.getVipStatus();
    } catch (error) {
      console.error('轮询点数失败:', error);
      return true;
    }
    const left = Number(status?.daily_view_count ?? 0) || 0;
    if (left <= 0 || this.hasChargedViewPoint) return !this.hasChargedViewPoint;
    try {
      const result = await this.deps.consumePoints('browse', 1, '预览试卷', this.deps.paperId());
      if (!result.success) {
        console.warn('扣除预览点失败:', result.message);
        return true;
      }
    } catch (error) {
      console.error('扣除预览点错误:', error);
      return true;
    }
    this.hasChargedViewPoint = true;
    this.poller.stop();
    this.state.showQRCode = false;
    this.deps.toasts.success('点数充足，已扣除1点并开启预览');
    void this.deps.reload();
    return false;
  }

  private hide(): void {
    this.poller.stop();
    this.state.showQRCode = false;
  }

  /** The cross and the dimmed backdrop. */
  close(): void {
    this.hide();
    if (this.deps.embedded) this.deps.emitClose();
    else void this.deps.navigate('/exam');
  }

  /** "无广告订阅": to the package page, embedded or not. */
  subscribe(): void {
    this.hide();
    void this.deps.navigate('/package');
  }

  dispose(): void {
    this.poller.dispose();
  }
}
