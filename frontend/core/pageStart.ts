// Requests that the page's own inline script starts before any module has loaded, when a stored
// session opens the app on its start page (tooling/firstScreenPage.ts): the catalogue's opening
// requests, in their order. The request layer takes each once, in place of the same GET made
// with the same session, so the answers are on their way while the scripts still load.
import { readStoredToken } from './storageKeys';

export interface PageStart {
  /** The session the requests were made with. */
  token: string;
  /** Each request's response, by URL. */
  requests: Record<string, Promise<Response>>;
}

declare global {
  interface Window {
    __lumoraPageStart?: PageStart;
  }
}

/** The response the page started for a GET of `url`, once; null when there is none. */
export function takePageStart(url: string, init: RequestInit = {}): Promise<Response> | null {
  const start = typeof window === 'undefined' ? undefined : window.__lumoraPageStart;
  if (!start || (init.method ?? 'GET').toUpperCase() !== 'GET') return null;
  if (!Object.prototype.hasOwnProperty.call(start.requests, url)) return null;
  const response = start.requests[url];
  delete start.requests[url];
  // Made with another session than the one asking now: not its answer.
  return start.token === readStoredToken() ? response : null;
}

/** Whatever the app did not take: its first route is shown, so any later request is new. */
export function dropPageStart(): void {
  if (typeof window !== 'undefined') delete window.__lumoraPageStart;
}
