// Orders and their payment: the client's only access to /orders and /payments. Every
// operation on a user's orders needs a session and refuses at once, sending nothing, when
// there is none. Results come back from the request layer unchanged; services never toast.
import { apiGet, apiPost, type ApiResult } from '@/core/api';
import AuthService from '@/core/auth';
import { LINKS } from '@/core/config';
import { segment, type QueryParams } from './package';

export type OrderStatusValue = 1 | 2 | 3 | 4 | 5;

export const ORDER_STATUS = {
  PENDING: 1,
  PAID: 2,
  COMPLETED: 3,
  REFUNDED: 4,
  CANCELLED: 5,
} as const;

export interface OrderInfo {
  order_no: string;
  /** Yuan; always a number, shown with two decimals. */
  total_amount: number;
  status: number;
  [field: string]: unknown;
}

export interface PaymentInfo {
  payment_data?: {
    qr_code?: string;
    pay_url?: string;
    [field: string]: unknown;
  } | null;
  [field: string]: unknown;
}

export type PaymentMethod = 'alipay' | 'wechat';
export type ClientType = 'scan' | 'web';

export interface CreateOrderData {
  package_id: number | string;
  payment_method: PaymentMethod | string;
  [field: string]: unknown;
}

export type TagType = 'warning' | 'success' | 'info' | 'danger';

export interface OrderStatusTag {
  text: string;
  type: TagType;
  color: string;
}

export const NOT_SIGNED_IN = '用户未登录，请先登录';
export const CANCEL_REASON = '用户主动取消';

const STATUS_TAGS: Record<number, OrderStatusTag> = {
  1: { text: '待支付', type: 'warning', color: '#E6A23C' },
  2: { text: '已支付', type: 'success', color: '#67C23A' },
  3: { text: '已完成', type: 'success', color: '#67C23A' },
  4: { text: '已退款', type: 'info', color: '#909399' },
  5: { text: '已取消', type: 'danger', color: '#F56C6C' },
};
const UNKNOWN_STATUS: OrderStatusTag = { text: '未知状态', type: 'info', color: '#909399' };

export function formatOrderStatus(status: unknown): OrderStatusTag {
  const tag = typeof status === 'number' ? STATUS_TAGS[status] : undefined;
  return { ...(tag ?? UNKNOWN_STATUS) };
}

/** Address of a QR image of `content` at the public QR-image service; empty for no content. */
export function generateQRCodeURL(
  content: string | null | undefined,
  serviceUrl: string = LINKS.QR_IMAGE_SERVICE_URL,
): string {
  if (!content) return '';
  const size = content.length > 200 ? '300x300' : '200x200';
  const base = serviceUrl.replace(/\/+$/, '');
  return `${base}/v1/create-qr-code/?size=${size}&data=${encodeURIComponent(content)}`;
}

class OrderServiceImpl {
  getAuthToken(): string | null {
    return AuthService.getAuthToken();
  }

  getUserId(): string | null {
    return AuthService.getUserId();
  }

  /** The stored token, or the rejection every signed-in operation starts with. */
  private requireToken(): string {
    const token = this.getAuthToken();
    if (!token) throw new Error(NOT_SIGNED_IN);
    return token;
  }

  private bearer(token: string): { headers: Record<string, string> } {
    return { headers: { Authorization: `Bearer ${token}` } };
  }

  private async signedGet<T>(endpoint: string, params: QueryParams = {}): Promise<ApiResult<T>> {
    const token = this.requireToken();
    return apiGet<T>(endpoint, params, this.bearer(token));
  }

  private async signedPost<T>(endpoint: string, body: unknown): Promise<ApiResult<T>> {
    const token = this.requireToken();
    return apiPost<T>(endpoint, body, this.bearer(token));
  }

  createOrder(data: CreateOrderData): Promise<ApiResult<OrderInfo>> {
    return this.signedPost<OrderInfo>('/orders', data);
  }

  createPayment(orderNo: string, clientType: ClientType = 'web'): Promise<ApiResult<PaymentInfo>> {
    return this.signedPost<PaymentInfo>(`/orders/${segment(orderNo)}/payment`, {
      client_type: clientType,
    });
  }

  getOrderStatus(orderNo: string): Promise<ApiResult<OrderInfo>> {
    return this.signedGet<OrderInfo>(`/orders/${segment(orderNo)}`);
  }

  cancelOrder(id: number | string): Promise<ApiResult<OrderInfo>> {
    return this.signedPost<OrderInfo>(`/orders/${segment(id)}/cancel`, { reason: CANCEL_REASON });
  }

  getOrderDetail(id: number | string): Promise<ApiResult<OrderInfo>> {
    return this.signedGet<OrderInfo>(`/orders/${segment(id)}`);
  }

  getUserOrders(params: QueryParams = {}): Promise<ApiResult<unknown>> {
    return this.signedGet('/orders/user', params);
  }

  confirmPayment(id: number | string, data: unknown = {}): Promise<ApiResult<unknown>> {
    return this.signedPost(`/orders/${segment(id)}/confirm`, data);
  }

  getPaymentStatus(id: number | string): Promise<ApiResult<unknown>> {
    return this.signedGet(`/orders/${segment(id)}/payment-status`);
  }

  initiateAlipay(id: number | string): Promise<ApiResult<PaymentInfo>> {
    return this.signedPost<PaymentInfo>(`/payments/alipay/${segment(id)}`, {});
  }

  initiateWechatPay(id: number | string): Promise<ApiResult<PaymentInfo>> {
    return this.signedPost<PaymentInfo>(`/payments/wechat/${segment(id)}`, {});
  }

  getPaymentMethods(): Promise<ApiResult<unknown>> {
    return apiGet('/payments/methods');
  }

  getOrderStats(): Promise<ApiResult<unknown>> {
    return this.signedGet('/orders/stats');
  }

  requestRefund(id: number | string, data: unknown = {}): Promise<ApiResult<unknown>> {
    return this.signedPost(`/orders/${segment(id)}/refund`, data);
  }

  getRefundStatus(id: number | string): Promise<ApiResult<unknown>> {
    return this.signedGet(`/orders/${segment(id)}/refund-status`);
  }

  formatOrderStatus(status: unknown): OrderStatusTag {
    return formatOrderStatus(status);
  }

  generateQRCodeURL(content: string | null | undefined): string {
    return generateQRCodeURL(content);
  }
}

export const OrderService = new OrderServiceImpl();
export default OrderService;
