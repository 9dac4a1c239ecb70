// Computes, for every lazily loaded view, the scripts and stylesheets it needs, from the
// real bundle graph, and writes that table into the chunk holding the route-view loader.
// The loader (shell/viewLoader.ts) reads it through the __LUMORA_ROUTE_PRELOADS__ constant.
import type { Plugin, ResolvedConfig } from 'vite';
import type { OutputBundle, OutputChunk } from 'rollup';

// What the constant holds in a build until generateBundle replaces it with the table.
export const ROUTE_PRELOADS_MARKER = '__lumora_route_preloads__';

// A view is the .vue file in its own directory under views/: views/<Name>/<File>.vue
const VIEW_MODULE = /[\\/]views[\\/]([^\\/]+)[\\/][^\\/]+\.vue$/;

export type RoutePreloads = Record<string, string[]>;

type ChunkWithMeta = OutputChunk & { viteMetadata?: { importedCss: Set<string> } };

/** The preload list of every dynamically imported view chunk: its own script, the
 *  scripts it imports (transitively, except the entry chunks already on the page) and
 *  their stylesheets, in the order they are met. */
export function collectRoutePreloads(bundle: OutputBundle, base: string): RoutePreloads {
  const table: RoutePreloads = {};
  for (const output of Object.values(bundle)) {
    if (output.type !== 'chunk' || !output.isDynamicEntry || !output.facadeModuleId) continue;
    const match = VIEW_MODULE.exec(output.facadeModuleId);
    if (!match) continue;
    const deps = new Set<string>();
    const visited = new Set<string>();
    const visit = (fileName: string): void => {
      if (visited.has(fileName)) return;
      visited.add(fileName);
      const item = bundle[fileName];
      if (!item || item.type !== 'chunk' || item.isEntry) return;
      deps.add(fileName);
      item.imports.forEach(visit);
      (item as ChunkWithMeta).viteMetadata?.importedCss.forEach((css) => deps.add(css));
    };
    visit(output.fileName);
    table[match[1]] = [...deps].map((file) => base + file);
  }
  return table;
}

export function routePreloads(): Plugin {
  let config: ResolvedConfig;
  const quoted = [`"${ROUTE_PRELOADS_MARKER}"`, `'${ROUTE_PRELOADS_MARKER}'`];
  return {
    name: 'lumora:route-preloads',
    config(_, { command }) {
      // The dev server and the unit tests load views straight from source: nothing to preload.
      const value = command === 'build' ? ROUTE_PRELOADS_MARKER : '{}';
      return { define: { __LUMORA_ROUTE_PRELOADS__: JSON.stringify(value) } };
    },
    configResolved(resolved) {
      config = resolved;
    },
    generateBundle(_, bundle) {
      const table = collectRoutePreloads(bundle, config.base);
      const literal = JSON.stringify(JSON.stringify(table));
      for (const output of Object.values(bundle)) {
        if (output.type !== 'chunk') continue;
        for (const marker of quoted) {
          if (output.code.includes(marker)) output.code = output.code.split(marker).join(literal);
        }
      }
    },
  };
}
