// The payment dialog's state machine, apart from the component so it can run under fake
// timers: creating the order and its payment, the QR code, the order-status poll and the
// close handler that cancels an unpaid order. Every opening is a new purchase; answers that
// belong to an earlier opening, or to a dialog already closed, never touch the view.
import { computed, ref, shallowRef, type ComputedRef, type Ref, type ShallowRef } from 'vue';
import QRCode from 'qrcode';
import { HTTP } from '@/core/config';
import { LatestRequest, type Ticket } from '@/core/latest';
import { Poller } from '@/core/poller';
import type { Toasts } from '@/core/toast';
import type { PackageInfo } from '@/services/package';
import OrderService, {
  ORDER_STATUS,
  formatOrderStatus,
  type OrderInfo,
  type OrderStatusTag,
  type PaymentInfo,
  type PaymentMethod,
} from '@/services/order';

export const POLL_INTERVAL_MS = 5000;
export const MAX_POLLS = 30;
/** Longer QR texts get a bigger image with a narrower quiet zone. */
export const LONG_QR_CONTENT = 120;

export type Step = 'select' | 'payment' | 'success';

export interface QrOptions {
  errorCorrectionLevel: 'M';
  width: number;
  margin: number;
}

/** Draws `content` as a PNG data URL. */
export type QrRenderer = (content: string, options: QrOptions) => Promise<string>;

export const renderQrDataUrl: QrRenderer = (content, options) =>
  QRCode.toDataURL(content, { ...options, type: 'image/png' });

/** An order's amount: always two decimals, 19.9 becomes 19.90. */
export function amountText(amount: unknown): string {
  const value = typeof amount === 'number' ? amount : Number(amount);
  return Number.isFinite(value) ? value.toFixed(2) : '';
}

export function qrOptions(content: string): QrOptions {
  return content.length > LONG_QR_CONTENT
    ? { errorCorrectionLevel: 'M', width: 360, margin: 2 }
    : { errorCorrectionLevel: 'M', width: 256, margin: 4 };
}

/**
 * What the payer's phone scans. Alipay texts that are missing or too long for a readable
 * code are replaced by the service's redirect page for the order.
 */
export function qrContent(
  payment: PaymentInfo | null,
  method: string,
  order: OrderInfo | null,
  apiBaseUrl: string = HTTP.BASE_URL,
): string {
  const data = payment?.payment_data;
  if (!data) return '';
  if (method === 'wechat') return data.qr_code || '';
  const raw = data.qr_code || data.pay_url || '';
  if (order?.order_no && (!raw || raw.length > LONG_QR_CONTENT)) {
    return `${apiBaseUrl}/pay/redirect/${encodeURIComponent(order.order_no)}`;
  }
  return raw;
}

/** The status tag: an unpaid order's tag is white rather than orange. */
export function statusTag(order: OrderInfo | null): OrderStatusTag {
  const tag = formatOrderStatus(order?.status);
  if (order?.status === ORDER_STATUS.PENDING) tag.color = '#FFFFFF';
  return tag;
}

export type QrArea = 'image' | 'failed' | 'alipay-failed' | 'generating';

export const QR_AREA_TEXT: Record<Exclude<QrArea, 'image'>, string> = {
  failed: '二维码加载失败，请稍后重试',
  'alipay-failed': '二维码生成失败，请稍后重试',
  generating: '二维码生成中...',
};

export interface DialogEvents {
  updateModelValue(value: boolean): void;
  success(order: OrderInfo): void;
  cancel(): void;
}

export interface DialogDeps {
  toasts: Toasts;
  events: DialogEvents;
  /** The package being bought, read when the payment starts. */
  packageInfo: () => PackageInfo | null | undefined;
  renderQr?: QrRenderer;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : '';
}

export class PaymentDialogController {
  readonly visible = ref(false);
  readonly step: Ref<Step> = ref('select');
  readonly method: Ref<PaymentMethod | ''> = ref('alipay');
  readonly order: ShallowRef<OrderInfo | null> = shallowRef(null);
  readonly payment: ShallowRef<PaymentInfo | null> = shallowRef(null);
  readonly creating = ref(false);
  readonly qrImage = ref('');
  readonly qrFailed = ref(false);
  readonly qrContent: ComputedRef<string>;
  readonly qrArea: ComputedRef<QrArea>;

  /** One ticket per opening; closing makes it stale. */
  private readonly sessions = new LatestRequest();
  private session: Ticket;
  private readonly statusChecks = new LatestRequest();
  private readonly renders = new LatestRequest();
  private readonly poller: Poller;
  /** The cancel request of this opening, sent at most once. */
  private pendingCancel: Promise<void> | null = null;
  private readonly renderQr: QrRenderer;

  constructor(private readonly deps: DialogDeps) {
    this.renderQr = deps.renderQr ?? renderQrDataUrl;
    // Closed until the parent opens it: the first ticket is stale from the start.
    this.session = this.sessions.next();
    this.sessions.invalidate();
    // Checks are not chained: each tick sends one and returns, so slow replies overlap.
    this.poller = new Poller(
      () => {
        void this.checkPaymentStatus();
      },
      { intervalMs: POLL_INTERVAL_MS, maxTicks: MAX_POLLS, onLimit: () => void this.close() },
    );
    this.qrContent = computed(() =>
      qrContent(this.payment.value, this.method.value, this.order.value),
    );
    this.qrArea = computed(() => {
      if (this.payment.value && this.qrContent.value) {
        if (this.qrImage.value) return 'image';
        return this.qrFailed.value ? 'failed' : 'generating';
      }
      if (this.payment.value && this.method.value === 'alipay') return 'alipay-failed';
      return 'generating';
    });
  }

  get polling(): boolean {
    return this.poller.active;
  }

  get pollCount(): number {
    return this.poller.tickCount;
  }

  /** The parent showed the dialog: a fresh purchase, started at once when a method is given. */
  open(paymentMethod?: string | null): void {
    this.session = this.sessions.next();
    this.statusChecks.invalidate();
    this.renders.invalidate();
    this.poller.stop();
    this.pendingCancel = null;
    this.visible.value = true;
    this.step.value = paymentMethod ? 'payment' : 'select';
    this.method.value = (paymentMethod as PaymentMethod) || 'alipay';
    this.order.value = null;
    this.payment.value = null;
    this.creating.value = false;
    this.qrImage.value = '';
    this.qrFailed.value = false;
    if (paymentMethod) void this.startPayment();
  }

  /** The parent hid the dialog; a dialog already hidden by its own close has nothing to do. */
  parentClosed(): void {
    this.poller.stop();
    if (this.visible.value) void this.close();
  }

  chooseMethod(method: PaymentMethod): void {
    this.method.value = method;
  }

  async startPayment(): Promise<void> {
    const session = this.session;
    const method = this.method.value;
    if (!method) {
      this.deps.toasts.warning('请选择支付方式');
      return;
    }
    const pkg = this.deps.packageInfo();
    if (!pkg) {
      this.deps.toasts.error('套餐信息不存在');
      return;
    }
    this.creating.value = true;
    try {
      const created = await OrderService.createOrder({
        package_id: pkg.id,
        payment_method: method,
      });
      if (!session.current) return;
      if (!created.success || !created.data) {
        throw new Error((!created.success && created.message) || '创建订单失败');
      }
      const order = created.data;
      this.order.value = order;
      console.log('订单创建成功，订单信息:', order);
      this.deps.toasts.success('订单创建成功');

      const paid = await OrderService.createPayment(
        order.order_no,
        method === 'alipay' ? 'scan' : 'web',
      );
      if (!session.current) return;
      if (!paid.success || !paid.data) {
        throw new Error((!paid.success && paid.message) || '创建支付失败');
      }
      this.payment.value = paid.data;
      this.step.value = 'payment';
      this.poller.start();
      void this.drawQr();
    } catch (error) {
      if (!session.current) return;
      console.error('支付流程失败:', error);
      this.deps.toasts.error(messageOf(error) || '支付流程失败，请稍后重试');
    } finally {
      if (session.current) this.creating.value = false;
    }
  }

  /** One status check; only the newest check of the current opening may change the view. */
  async checkPaymentStatus(): Promise<void> {
    const order = this.order.value;
    if (!order) return;
    const ticket = this.statusChecks.next();
    try {
      const result = await OrderService.getOrderStatus(order.order_no);
      if (!ticket.current) return;
      if (!result.success || !result.data) {
        throw new Error((!result.success && result.message) || '获取订单状态失败');
      }
      const latest = result.data;
      this.order.value = latest;
      if (latest.status === ORDER_STATUS.PAID) {
        this.step.value = 'success';
        this.poller.stop();
        this.deps.toasts.success('支付成功！');
        this.deps.events.success(latest);
      } else if (latest.status === ORDER_STATUS.CANCELLED) {
        this.deps.toasts.warning('订单已取消');
        void this.close();
      }
    } catch (error) {
      if (!ticket.current) return;
      console.error('检查支付状态失败:', error);
      this.deps.toasts.error('检查支付状态失败');
    }
  }

  /**
   * The close handler: "取消", "完成", the header close, the last tick, a cancelled order and
   * the parent hiding the dialog all end here. An unpaid order is cancelled first, once.
   */
  async close(): Promise<void> {
    const session = this.session;
    if (!session.current) return;
    const order = this.order.value;
    if (
      !this.pendingCancel &&
      this.step.value === 'payment' &&
      order &&
      order.status === ORDER_STATUS.PENDING
    ) {
      this.pendingCancel = OrderService.cancelOrder(order.order_no).then(
        () => undefined,
        () => this.deps.toasts.error('取消订单失败'),
      );
    }
    if (this.pendingCancel) await this.pendingCancel;
    if (!session.current) return;
    this.hide();
  }

  /** The QR image could not be shown. */
  imageFailed(): void {
    this.qrImage.value = '';
    this.qrFailed.value = true;
    this.deps.toasts.error('二维码加载失败，请稍后重试');
  }

  dispose(): void {
    this.poller.dispose();
    this.sessions.dispose();
    this.statusChecks.dispose();
    this.renders.dispose();
  }

  private hide(): void {
    this.sessions.invalidate();
    this.statusChecks.invalidate();
    this.renders.invalidate();
    this.poller.stop();
    this.visible.value = false;
    this.deps.events.updateModelValue(false);
    this.deps.events.cancel();
  }

  private async drawQr(): Promise<void> {
    const content = this.qrContent.value;
    const ticket = this.renders.next();
    this.qrImage.value = '';
    this.qrFailed.value = false;
    if (!content) return;
    try {
      const image = await this.renderQr(content, qrOptions(content));
      if (ticket.current) this.qrImage.value = image;
    } catch (error) {
      if (!ticket.current) return;
      console.error('二维码生成失败:', error);
      this.imageFailed();
    }
  }
}
