/// <reference types="vite/client" />
import type { LumoraBuildSettings } from './tooling/buildSettings';

declare global {
  const __LUMORA_SETTINGS__: LumoraBuildSettings;
  /** JSON text of the per-view preload table, written in by the build. */
  const __LUMORA_ROUTE_PRELOADS__: string;
}
