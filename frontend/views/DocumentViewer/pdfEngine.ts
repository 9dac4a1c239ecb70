// pdf.js and its Vue component, loaded with the first PDF (a chunk of their own, never part
// of the first screen). The worker, character maps and standard fonts come from the
// embedded assets: no request leaves for anywhere but the service.
import workerUrl from 'pdfjs-dist/legacy/build/pdf.worker.min.mjs?url';
import type { Component } from 'vue';
import type {
  DocumentInitParameters,
  PDFDocumentLoadingTask,
} from 'pdfjs-dist/types/src/display/api';

/** Copied into the build by tooling/pdfAssets.ts. */
const PDF_ASSET_BASE = '/assets/pdfjs/';

export interface PdfEngine {
  VuePdfEmbed: Component;
  getDocument: (params: DocumentInitParameters) => PDFDocumentLoadingTask;
}

let engine: Promise<PdfEngine> | null = null;

export function loadPdfEngine(): Promise<PdfEngine> {
  engine ??= Promise.all([
    import('vue-pdf-embed/dist/index.essential.mjs'),
    import('pdfjs-dist/legacy/build/pdf.mjs'),
  ]).then(([embed, pdfjs]) => {
    pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    return { VuePdfEmbed: embed.default as Component, getDocument: pdfjs.getDocument };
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
