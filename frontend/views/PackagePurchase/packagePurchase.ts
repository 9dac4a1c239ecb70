// The package page's state and rules, apart from the component: loading the catalogue,
// the initial selection, the texts of a card, and handing a purchase to the payment dialog.
import { ref, shallowRef, type Ref, type ShallowRef } from 'vue';
import type { Toasts } from '@/core/toast';
import PackageService, { type PackageInfo } from '@/services/package';
import type { OrderInfo, PaymentMethod } from '@/services/order';

export const PERMANENT_DAYS = 99999;

export function formatDuration(days: number): string {
  if (days >= PERMANENT_DAYS) return '永久';
  if (days >= 365) return `${Math.floor(days / 365)}年`;
  if (days >= 30) return `${Math.floor(days / 30)}个月`;
  return `${days}天`;
}

/** A price exactly as the service delivered it: 19.9 stays 19.9. */
export function priceText(price: unknown): string {
  return price === null || price === undefined ? '' : String(price);
}

/** The struck-through list price is shown only when it is above the price. */
export function showsOriginalPrice(pkg: Pick<PackageInfo, 'price' | 'original_price'>): boolean {
  const original = pkg.original_price;
  return typeof original === 'number' && original > Number(pkg.price);
}

/** The recommended package, else the first; nothing for an empty list. */
export function initialSelection(list: readonly PackageInfo[]): PackageInfo | null {
  return list.find((pkg) => pkg.is_recommended === true) ?? list[0] ?? null;
}

export type PackageForPayment = PackageInfo & { paymentMethod: PaymentMethod };

export class PackagePurchaseController {
  readonly loading = ref(false);
  readonly packageList: ShallowRef<PackageInfo[]> = shallowRef([]);
  readonly selectedPackage: ShallowRef<PackageInfo | null> = shallowRef(null);
  readonly selectedPaymentMethod: Ref<PaymentMethod | ''> = ref('alipay');
  readonly paymentDialogVisible = ref(false);
  readonly selectedPackageForPayment: ShallowRef<PackageForPayment | null> = shallowRef(null);

  constructor(private readonly toasts: Toasts) {}

  async fetchPackages(): Promise<void> {
    this.loading.value = true;
    try {
      const result = await PackageService.getPackageList();
      const list = result.success ? result.data?.list : undefined;
      if (Array.isArray(list)) {
        this.packageList.value = list;
        const first = initialSelection(list);
        if (first) this.selectedPackage.value = first;
      } else {
        this.toasts.error(result.message || '获取套餐列表失败');
        this.clear();
      }
    } catch (error) {
      console.error('获取套餐列表失败:', error);
      this.toasts.error('网络错误，请稍后重试');
      this.clear();
    } finally {
      this.loading.value = false;
    }
  }

  selectPackage(pkg: PackageInfo): void {
    this.selectedPackage.value = pkg;
  }

  subscribePackage(): void {
    try {
      const pkg = this.selectedPackage.value;
      if (!pkg) {
        this.toasts.error('请先选择一个套餐');
        return;
      }
      const method = this.selectedPaymentMethod.value;
      if (!method) {
        this.toasts.warning('请选择支付方式');
        return;
      }
      this.selectedPackageForPayment.value = { ...pkg, paymentMethod: method };
      this.paymentDialogVisible.value = true;
    } catch (error) {
      console.error('订阅套餐失败:', error);
      this.toasts.error('订阅失败，请稍后重试');
    }
  }

  handlePaymentSuccess(order: OrderInfo): void {
    this.toasts.success('支付成功！');
    this.paymentDialogVisible.value = false;
    this.selectedPackageForPayment.value = null;
    console.log('支付成功，订单信息:', order);
  }

  handlePaymentCancel(): void {
    this.paymentDialogVisible.value = false;
    this.selectedPackageForPayment.value = null;
  }

  private clear(): void {
    this.packageList.value = [];
    this.selectedPackage.value = null;
  }
}
