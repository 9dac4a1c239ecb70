import { fileURLToPath } from 'node:url';
import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';
import { resolveBuildSettings, resolveOutDir } from './tooling/buildSettings';
import { routePreloads } from './tooling/routePreloads';
import { qrAssets } from './tooling/qrAssets';
import { pdfAssets } from './tooling/pdfAssets';
import { firstScreen } from './tooling/firstScreen';

export default defineConfig(({ mode }) => {
  // Unit tests always see the same, local settings, whatever the shell exported.
  const env = mode === 'test' ? { LUMORA_ENV: 'development' } : process.env;
  const settings = resolveBuildSettings(env);
  return {
    root: fileURLToPath(new URL('.', import.meta.url)),
    // The host serves the page only at "/", with every asset under /assets/.
    base: '/',
    plugins: [vue(), routePreloads(), pdfAssets(), qrAssets(settings), firstScreen()],
    resolve: {
      alias: { '@': fileURLToPath(new URL('.', import.meta.url)) },
    },
    define: {
      __LUMORA_SETTINGS__: JSON.stringify(settings),
    },
    build: {
      outDir: resolveOutDir(process.env),
      emptyOutDir: true,
      assetsDir: 'assets',
      // The route-view loader preloads each view's scripts and stylesheets itself.
      modulePreload: false,
      // The whole UI library and its icon set are installed up front by design.
      chunkSizeWarningLimit: 2500,
    },
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.ts'],
      exclude: ['e2e/**', 'node_modules/**'],
      // Cold imports of whole views run slowly on a busy machine; no test waits on purpose.
      testTimeout: 20_000,
      restoreMocks: true,
      unstubGlobals: true,
    },
  };
});
