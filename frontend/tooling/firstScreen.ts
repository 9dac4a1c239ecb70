// Puts the first screen into the built index page, so that the engine paints it at its first
// layout while the entry script is still loading: the frame and the sign-in view rendered from
// the real components (shell/prerender.ts), with the style rules they use inlined
// (tooling/firstScreenPage.ts). The app mounts over it later (shell/main.ts). An inline check
// of the stored session, run before anything is painted, hides the sign-in view when the app
// is going to show another.
import { fileURLToPath } from 'node:url';
import { createServer, type IndexHtmlTransformContext, type Plugin } from 'vite';
import type { OutputBundle } from 'rollup';
import { collectRoutePreloads, type RoutePreloads } from './routePreloads';
import { PICTURE_EXTENSIONS, withFirstScreen } from './firstScreenPage';

/** The view the first screen shows to a visitor without a session. */
const FIRST_VIEW = 'WechatLogin';
/** The view the start page shows to a stored session. */
const SESSION_VIEW = 'ExamManagement';

function source(bundle: OutputBundle, file: string): string {
  const item = bundle[file];
  if (!item || item.type !== 'asset') return '';
  return typeof item.source === 'string' ? item.source : Buffer.from(item.source).toString();
}

/** The stylesheets the page has once the first view is shown: the entry's, then the view's. */
function firstScreenCss(
  bundle: OutputBundle,
  base: string,
  entryCss: string[],
  preloads: RoutePreloads,
): string {
  const view = (preloads[FIRST_VIEW] ?? [])
    .filter((href) => href.endsWith('.css'))
    .map((href) => href.slice(base.length));
  return [...entryCss, ...view].map((file) => source(bundle, file)).join('\n');
}

/** The pictures a view's stylesheets draw (url() of the bundle's own files): loaded with the
 *  view's files, they are in when its first frame is painted, not a frame later. */
function stylesheetPictures(bundle: OutputBundle, base: string, files: string[]): string[] {
  const pictures = new Set<string>();
  for (const href of files) {
    if (!href.endsWith('.css')) continue;
    for (const [, url] of source(bundle, href.slice(base.length)).matchAll(
      new RegExp(`url\\(\\s*["']?([^"')]+\\.(?:${PICTURE_EXTENSIONS}))["']?\\s*\\)`, 'gi'),
    )) {
      if (url.startsWith(base)) pictures.add(url);
    }
  }
  return [...pictures];
}

async function renderMarkup(
  configFile: string,
  mode: string,
): Promise<{ markup: string; openingUrls: string[] }> {
  const server = await createServer({
    configFile,
    mode,
    logLevel: 'warn',
    appType: 'custom',
    server: { middlewareMode: true, hmr: false, ws: false, watch: null },
    optimizeDeps: { noDiscovery: true, include: [] },
  });
  try {
    const entry = fileURLToPath(new URL('../shell/prerender.ts', import.meta.url));
    const module = (await server.ssrLoadModule(entry)) as {
      renderFirstScreen(): Promise<string>;
      openingUrls(): string[];
    };
    return { markup: await module.renderFirstScreen(), openingUrls: module.openingUrls() };
  } finally {
    await server.close();
  }
}

export function firstScreen(): Plugin {
  let configFile: string | undefined;
  let mode = 'production';
  let base = '/';
  return {
    name: 'lumora:first-screen',
    apply: (config, { command }) => command === 'build' && !config.build?.ssr,
    configResolved(config) {
      configFile = config.configFile;
      mode = config.mode;
      base = config.base;
    },
    transformIndexHtml: {
      order: 'post',
      async handler(html: string, context: IndexHtmlTransformContext) {
        if (!context.bundle || !context.chunk || !configFile) return html;
        const entryCss = [...(context.chunk.viteMetadata?.importedCss ?? [])];
        const { markup, openingUrls } = await renderMarkup(configFile, mode);
        const preloads = collectRoutePreloads(context.bundle, base);
        const css = firstScreenCss(context.bundle, base, entryCss, preloads);
        const session = preloads[SESSION_VIEW] ?? [];
        return withFirstScreen(html, markup, css, {
          urls: openingUrls,
          preloads: [...session, ...stylesheetPictures(context.bundle, base, session)],
        });
      },
    },
  };
}
