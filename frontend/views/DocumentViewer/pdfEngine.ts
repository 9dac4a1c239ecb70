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

// One worker for every document the page opens. Each worker is a script engine and a thread of
// its own, and the web view does not hand all of a finished worker's memory back: one per
// opening grew the page by megabytes each time. It is started while the first file is still
// being fetched, so its script is ready when the bytes arrive, and kept for the page's life;
// documents are destroyed on their own.
let sharedWorker: Promise<PDFWorker> | null = null;

export function warmPdfWorker(): void {
  void pdfWorker();
}

/** The page's worker, started if need be; undefined when none can start (pdf.js then starts
 *  its own for the document). */
export async function pdfWorker(): Promise<PDFWorker | undefined> {
  if (!sharedWorker) {
    const pending = loadPdfEngine().then((engine) => engine.createWorker());
    sharedWorker = pending;
    pending.catch(() => {
      if (sharedWorker === pending) sharedWorker = null;
    });
  }
  const current = sharedWorker;
  const worker = await current.catch(() => undefined);
  if (worker?.destroyed) {
    if (sharedWorker === current) sharedWorker = null;
    return pdfWorker();
  }
  return worker;
}
