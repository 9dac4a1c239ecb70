// pdf.js reads its character maps (CJK text in PDFs whose fonts are not embedded) and its
// standard fonts at run time, by URL. The build copies both folders from the installed
// pdfjs-dist into the output, so they are served from the embedded assets like everything
// else; the dev server answers the same URLs straight from node_modules.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import type { Plugin } from 'vite';

/** Where the folders end up, under the site root. */
export const PDF_ASSET_DIR = 'assets/pdfjs';
export const PDF_ASSET_FOLDERS = ['cmaps', 'standard_fonts'] as const;

export function pdfjsDistDir(): string {
  const require = createRequire(import.meta.url);
  return dirname(require.resolve('pdfjs-dist/package.json'));
}

/** Every file to copy, as [output path under the site root, source file]. */
export function pdfAssetFiles(distDir: string = pdfjsDistDir()): [string, string][] {
  const files: [string, string][] = [];
  for (const folder of PDF_ASSET_FOLDERS) {
    const source = join(distDir, folder);
    for (const name of readdirSync(source).sort()) {
      const file = join(source, name);
      if (statSync(file).isFile()) files.push([`${PDF_ASSET_DIR}/${folder}/${name}`, file]);
    }
  }
  return files;
}

export function pdfAssets(): Plugin {
  return {
    name: 'lumora:pdf-assets',
    generateBundle() {
      for (const [fileName, file] of pdfAssetFiles()) {
        this.emitFile({ type: 'asset', fileName, source: readFileSync(file) });
      }
    },
    configureServer(server) {
      const table = new Map(pdfAssetFiles().map(([path, file]) => [`/${path}`, file]));
      server.middlewares.use((req, res, next) => {
        const file = table.get((req.url ?? '').split('?')[0]);
        if (!file) return next();
        res.setHeader('Content-Type', 'application/octet-stream');
        res.end(readFileSync(file));
      });
    },
  };
}
