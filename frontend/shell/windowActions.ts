// The layout's window buttons: each calls the host once; failures are only logged.
import { LINKS } from '@/core/config';
import { BrowserOpenURL, Quit, WindowMinimise, WindowToggleMaximise } from './windowBridge';

export function minimizeWindow(): void {
  try {
    WindowMinimise();
  } catch (error) {
    console.error('最小化窗口失败:', error);
  }
}

export function maximizeWindow(): void {
  try {
    WindowToggleMaximise();
  } catch (error) {
    console.error('最大化窗口失败:', error);
  }
}

export function closeWindow(): void {
  try {
    Quit();
  } catch (error) {
    console.error('关闭窗口失败:', error);
  }
}

export function openCustomerService(): void {
  const url = LINKS.CUSTOMER_SERVICE_URL;
  try {
    BrowserOpenURL(url);
  } catch {
    // No host (the page runs in a plain browser): let the page open it itself.
    window.open(url, '_blank');
  }
}
