/// <reference types="vite/client" />
import type { LumoraBuildSettings } from './tooling/buildSettings';

declare global {
  const __LUMORA_SETTINGS__: LumoraBuildSettings;
  /** JSON text of the per-view preload table, written in by the build. */
  const __LUMORA_ROUTE_PRELOADS__: string;
}

/** A QR image generated from the build settings (tooling/qrAssets.ts): its URL. */
declare module 'virtual:lumora-qr/*' {
  const url: string;
  export default url;
}
