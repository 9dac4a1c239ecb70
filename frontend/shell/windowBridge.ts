// The page's side of the host's window operations, each a single call on the host's
// `runtime` object. The host reports no result, so none is awaited.

export interface HostRuntime {
  WindowMinimise(): unknown;
  WindowToggleMaximise(): unknown;
  Quit(): unknown;
  BrowserOpenURL(url: string): unknown;
}

declare global {
  interface Window {
    runtime?: HostRuntime;
  }
}

function host(): HostRuntime {
  // Outside the host (a plain browser) there is no runtime: calling through it raises.
  return window.runtime as HostRuntime;
}

export function WindowToggleMaximise(): void {
  host().WindowToggleMaximise();
}

export function WindowMinimise(): void {
  host().WindowMinimise();
}

export function BrowserOpenURL(url: string): void {
  host().BrowserOpenURL(url);
}

export function Quit(): void {
  host().Quit();
}
