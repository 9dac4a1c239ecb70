// pdf.js and its Vue component, loaded with the first PDF (a chunk of their own, never part
// of the first screen). The worker, character maps and standard fonts come from the
// embedded assets: no request leaves for anywhere but the service.
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import type { Component } from 'vue';
import type {
  DocumentInitParameters,
  PDFDocumentLoadingTask,
  PDFWorker,
} from 'pdfjs-dist/types/src/display/api';

/** Copied into the build by tooling/pdfAssets.ts. */
const PDF_ASSET_BASE = '/assets/pdfjs/';

export interface PdfEngine {
  VuePdfEmbed: Component;
  getDocument: (params: DocumentInitParameters) => PDFDocumentLoadingTask;
  createWorker: () => PDFWorker;
}

let engine: Promise<PdfEngine> | null = null;

export function loadPdfEngine(): Promise<PdfEngine> {
  engine ??= Promise.all([
    import('vue-pdf-embed/dist/index.essential.mjs'),
    import('pdfjs-dist/legacy/build/pdf.mjs'),
  ]).then(([embed, pdfjs]) => {
    pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    return {
      VuePdfEmbed: embed.default as Component,
      getDocument: pdfjs.getDocument,
      createWorker: () => new pdfjs.PDFWorker(),
    };
  });
  // A failed chunk load is tried again by the next PDF.
  engine.catch(() => (engine = null));
  return engine;
}

export function documentParams(data: Uint8Array): DocumentInitParameters {
  return {
    data,
    cMapUrl: `${PDF_ASSET_BASE}cmaps/`,
    cMapPacked: true,
    standardFontDataUrl: `${PDF_ASSET_BASE}standard_fonts/`,
    isEvalSupported: false,
  };
}

// A worker started while the file is still being fetched, so its script is ready when the
// bytes arrive. The PDF column takes it over and destroys it with its document.
let warmWorker: Promise<PDFWorker> | null = null;

export function warmPdfWorker(): void {
  if (warmWorker) return;
  const pending = loadPdfEngine().then((engine) => engine.createWorker());
  warmWorker = pending;
  pending.catch(() => {
    if (warmWorker === pending) warmWorker = null;
  });
}

/** The warm worker, if one was started; the caller owns (and destroys) it from now on. */
export async function takePdfWorker(): Promise<PDFWorker | undefined> {
  const pending = warmWorker;
  warmWorker = null;
  return pending?.catch(() => undefined);
}

/** Destroys a warm worker nobody took, when the viewer goes away without drawing. */
export function dropPdfWorker(): void {
  const pending = warmWorker;
  warmWorker = null;
  void pending?.then((worker) => worker.destroy()).catch(() => undefined);
}
