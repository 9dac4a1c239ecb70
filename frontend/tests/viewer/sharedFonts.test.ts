import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { PDFDocumentProxy } from 'pdfjs-dist/types/src/display/api';

/** What pdf.js hands its font loader: a font with its own per-document name. */
function pdfFont(loadedName: string, bytes: number[], extra: Record<string, unknown> = {}) {
  return {
    loadedName,
    data: new Uint8Array(bytes),
    attached: false,
    disableFontFace: false,
    pathsLookedUp: [] as string[],
    getPathGenerator(_objs: unknown, character: string) {
      this.pathsLookedUp.push(`${this.loadedName}_path_${character}`);
      return null;
    },
    ...extra,
  };
}
type Font = ReturnType<typeof pdfFont>;

/** A document as pdf.js builds it, with the loader pdf.js's own binding would use. */
function pdfDocument() {
  const ownBind = vi.fn(async (font: Font) => {
    font.attached = true;
  });
  const doc = { _transport: { fontLoader: { bind: ownBind } } };
  return {
    doc: doc as unknown as PDFDocumentProxy,
    bind: (font: Font) => doc._transport.fontLoader.bind(font),
    ownBind,
  };
}

class FakeFace {
  static failing = new Set<string>();
  loaded: Promise<FakeFace>;
  constructor(
    readonly family: string,
    readonly data: Uint8Array,
  ) {
    this.loaded = FakeFace.failing.has(String(data[0]))
      ? Promise.reject(new Error('bad font'))
      : Promise.resolve(this);
  }
}

let fonts: Set<FakeFace>;
let sharedFonts: typeof import('@/views/DocumentViewer/sharedFonts');

beforeEach(async () => {
  vi.resetModules();
  vi.stubGlobal('FontFace', FakeFace);
  FakeFace.failing.clear();
  fonts = new Set();
  sharedFonts = await import('@/views/DocumentViewer/sharedFonts');
});

afterEach(() => vi.unstubAllGlobals());

const share = (doc: PDFDocumentProxy) =>
  sharedFonts.shareFonts(doc, fonts as unknown as FontFaceSet);

describe('fonts shared between PDF documents', () => {
  it('draws the same font bytes of two documents with one face, under a name from the bytes', async () => {
    const first = pdfDocument();
    const second = pdfDocument();
    share(first.doc);
    share(second.doc);
    const a = pdfFont('d0_f1', [1, 2, 3]);
    const b = pdfFont('d1_f1', [1, 2, 3]);
    const other = pdfFont('d1_f2', [4, 5, 6]);
    await first.bind(a);
    await second.bind(b);
    await second.bind(other);
    expect(a.loadedName).toMatch(/^pdf-font-[0-9a-f]{32}$/);
    expect(b.loadedName).toBe(a.loadedName);
    expect(other.loadedName).not.toBe(a.loadedName);
    expect([...fonts].map((f) => f.family)).toEqual([a.loadedName, other.loadedName]);
    expect(first.ownBind).not.toHaveBeenCalled();
    // Glyph outlines are still asked for under the document's own name.
    b.getPathGenerator(null, 'x');
    expect(b.pathsLookedUp).toEqual(['d1_f1_path_x']);
    expect(b.loadedName).toBe(a.loadedName);
  });

  it('keeps faces in use and the latest idle ones, deleting the oldest idle beyond the bound', async () => {
    const open = pdfDocument();
    share(open.doc);
    await open.bind(pdfFont('d0_f1', [0, 0]));
    const closed = pdfDocument();
    const close = share(closed.doc);
    for (let i = 0; i <= sharedFonts.IDLE_FACES; i++)
      await closed.bind(pdfFont(`d1_f${i}`, [1, i]));
    close();
    const kept = [...fonts].map((f) => [...f.data]);
    expect(kept).toHaveLength(sharedFonts.IDLE_FACES + 1);
    expect(kept).toContainEqual([0, 0]);
    expect(kept).not.toContainEqual([1, 0]);
    expect(kept).toContainEqual([1, sharedFonts.IDLE_FACES]);
    // A face used again becomes the latest: the next trim spares it.
    const again = pdfDocument();
    const closeAgain = share(again.doc);
    await again.bind(pdfFont('d2_f1', [1, 1]));
    await again.bind(pdfFont('d2_f2', [2, 0]));
    closeAgain();
    const after = [...fonts].map((f) => [...f.data]);
    expect(after).toContainEqual([1, 1]);
    expect(after).not.toContainEqual([1, 2]);
  });

  it("leaves pdf.js's own binding to fonts it cannot share", async () => {
    const { doc, bind, ownBind } = pdfDocument();
    share(doc);
    const cases = [
      pdfFont('d0_f1', [1], { systemFontInfo: { loadedName: 'x' } }),
      pdfFont('d0_f2', [2], { cssFontInfo: { fontFamily: 'x' } }),
      pdfFont('d0_f3', [3], { disableFontFace: true }),
      pdfFont('d0_f4', [4], { missingFile: true }),
      pdfFont('d0_f5', [], { data: null }),
    ];
    for (const font of cases) await bind(font);
    expect(ownBind).toHaveBeenCalledTimes(cases.length);
    expect(cases.map((f) => f.loadedName)).toEqual(['d0_f1', 'd0_f2', 'd0_f3', 'd0_f4', 'd0_f5']);
    expect(fonts.size).toBe(0);
  });

  it('a face the engine refuses falls back to outlines and is not kept for others', async () => {
    FakeFace.failing.add('9');
    const { doc, bind } = pdfDocument();
    share(doc);
    const font = pdfFont('d0_f1', [9, 9]);
    await expect(bind(font)).rejects.toThrow('bad font');
    expect(font.disableFontFace).toBe(true);
    await Promise.resolve();
    expect(fonts.size).toBe(0);
    FakeFace.failing.clear();
    const retry = pdfFont('d1_f1', [9, 9]);
    await bind(retry);
    expect(fonts.size).toBe(1);
  });
});
