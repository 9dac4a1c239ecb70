// Development builds expose the core modules on the page, for the console and for the
// end-to-end tests, which drive the request layer against a real service with them.
import type { Router } from 'vue-router';
import * as api from '@/core/api';
import AuthService from '@/core/auth';
import { useUserStore } from '@/core/userStore';

export interface LumoraDevTools {
  api: typeof api;
  auth: typeof AuthService;
  userStore: ReturnType<typeof useUserStore>;
  router: Router;
}

declare global {
  interface Window {
    __lumoraDev?: LumoraDevTools;
  }
}

export function installDevTools(router: Router): void {
  window.__lumoraDev = { api, auth: AuthService, userStore: useUserStore(), router };
}
