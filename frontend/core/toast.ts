// The one way plain-TS logic reports to the user. Views pass `elementToasts`; tests pass a
// recorder. Keeping Element Plus out of the logic modules keeps them testable without a DOM.
import { ElMessage } from 'element-plus';
import { announce } from '@/core/announce';

export interface Toasts {
  success(message: string): void;
  error(message: string): void;
  warning(message: string): void;
  info(message: string): void;
}

type Kind = keyof Toasts;

/**
 * A toast, spoken through the page's live regions: success and info politely, warnings and
 * errors at once. The library marks every toast as an alert; that role is taken off, or
 * every toast would interrupt.
 */
function show(kind: Kind, message: string): void {
  ElMessage[kind](message);
  const shown = document.querySelectorAll<HTMLElement>('.el-message');
  shown[shown.length - 1]?.removeAttribute('role');
  announce(message, kind === 'success' || kind === 'info' ? 'polite' : 'assertive');
}

export const elementToasts: Toasts = {
  success: (message) => show('success', message),
  error: (message) => show('error', message),
  warning: (message) => show('warning', message),
  info: (message) => show('info', message),
};
