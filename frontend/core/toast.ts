// The one way plain-TS logic reports to the user. Views pass `elementToasts`; tests pass a
// recorder. Keeping Element Plus out of the logic modules keeps them testable without a DOM.
import { ElMessage } from 'element-plus';

export interface Toasts {
  success(message: string): void;
  error(message: string): void;
  warning(message: string): void;
  info(message: string): void;
}

export const elementToasts: Toasts = {
  success: (message) => void ElMessage.success(message),
  error: (message) => void ElMessage.error(message),
  warning: (message) => void ElMessage.warning(message),
  info: (message) => void ElMessage.info(message),
};
