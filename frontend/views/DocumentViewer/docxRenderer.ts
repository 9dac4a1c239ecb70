// docx-preview with JSZip, loaded with the first Word document (a chunk of their own).
import type { Options } from 'docx-preview';
import { mapDocumentSymbols } from './docxSymbols';

// Options the library of this version no longer reads are passed all the same; it ignores them.
export const DOCX_OPTIONS: Partial<Options> & { useMathMLPolyfill: boolean } = {
  className: 'docx-preview',
  inWrapper: true,
  breakPages: true,
  ignoreLastRenderedPageBreak: true,
  ignoreWidth: false,
  ignoreHeight: false,
  ignoreFonts: false,
  experimental: false,
  trimXmlDeclaration: true,
  useBase64URL: false,
  useMathMLPolyfill: false,
  renderChanges: false,
  debug: true,
};

let library: Promise<typeof import('docx-preview')> | null = null;

export function loadDocxLibrary(): Promise<typeof import('docx-preview')> {
  library ??= import('docx-preview');
  library.catch(() => (library = null));
  return library;
}

export async function renderDocx(blob: Blob, into: HTMLElement): Promise<void> {
  const { renderAsync } = await loadDocxLibrary();
  into.replaceChildren();
  await renderAsync(blob, into, undefined, DOCX_OPTIONS);
  mapDocumentSymbols(into);
}
