// The fonts embedded in PDFs, shared by every document the page opens. pdf.js gives each
// document's fonts names of their own and deletes them with the document, but the web engine
// keeps what it built for each deleted face, so every opening of a paper costs its fonts
// again. Here a font's face is named after its bytes: opening the same paper again (or another
// one with the same embedded fonts) draws with the faces it already has, and the faces of
// closed documents are kept up to a bound and only then deleted.
import type { PDFDocumentProxy } from 'pdfjs-dist/types/src/display/api';

/** The part of pdf.js's font object this module reads and changes. */
interface PdfFont {
  attached?: boolean;
  data?: Uint8Array<ArrayBuffer> | null;
  loadedName: string;
  disableFontFace?: boolean;
  missingFile?: boolean;
  systemFontInfo?: unknown;
  cssFontInfo?: unknown;
  getPathGenerator?: (objs: unknown, character: string) => unknown;
}

interface PdfFontLoader {
  bind(font: PdfFont): Promise<void>;
}

/** Faces no open document uses that stay for the next opening; older ones are deleted. */
export const IDLE_FACES = 64;

interface Entry {
  face: FontFace;
  ready: Promise<FontFace>;
  users: Set<object>;
}

const faces = new Map<string, Entry>();

async function familyOf(data: Uint8Array<ArrayBuffer>): Promise<string | null> {
  const digest = globalThis.crypto?.subtle;
  if (!digest) return null;
  const hash = new Uint8Array(await digest.digest('SHA-256', data));
  let hex = '';
  for (const byte of hash.subarray(0, 16)) hex += byte.toString(16).padStart(2, '0');
  return `pdf-font-${hex}`;
}

/** Deletes the oldest unused faces beyond the bound (a Map iterates oldest first). */
function trimIdle(fonts: FontFaceSet): void {
  let idle = 0;
  for (const entry of faces.values()) if (entry.users.size === 0) idle++;
  for (const [family, entry] of faces) {
    if (idle <= IDLE_FACES) break;
    if (entry.users.size > 0) continue;
    faces.delete(family);
    fonts.delete(entry.face);
    idle--;
  }
}

function faceFor(
  family: string,
  data: Uint8Array<ArrayBuffer>,
  user: object,
  fonts: FontFaceSet,
): Entry {
  let entry = faces.get(family);
  if (entry) {
    // Most recently used last.
    faces.delete(family);
  } else {
    const face = new FontFace(family, data, {});
    fonts.add(face);
    entry = { face, ready: face.loaded, users: new Set() };
    const created = entry;
    created.ready.catch(() => {
      if (faces.get(family) === created) faces.delete(family);
      fonts.delete(face);
    });
  }
  entry.users.add(user);
  faces.set(family, entry);
  return entry;
}

/**
 * Makes `doc` draw its embedded fonts with shared faces. The returned function is called
 * once the document is destroyed: its faces become idle.
 */
export function shareFonts(doc: PDFDocumentProxy, fonts: FontFaceSet = document.fonts): () => void {
  const loader = (doc as unknown as { _transport?: { fontLoader?: PdfFontLoader } })._transport
    ?.fontLoader;
  const user = {};
  if (!loader) return () => undefined;
  const bind = loader.bind.bind(loader);
  loader.bind = async (font: PdfFont) => {
    const data = font.data;
    const plain =
      !font.attached &&
      data &&
      !font.disableFontFace &&
      !font.missingFile &&
      !font.systemFontInfo &&
      !font.cssFontInfo;
    const family = plain ? await familyOf(data).catch(() => null) : null;
    if (!family || !data) return bind(font);
    font.attached = true;
    // Glyph outlines (for clipping and patterned text) are still looked up by pdf.js's name.
    const ownName = font.loadedName;
    const pathGenerator = font.getPathGenerator;
    if (pathGenerator) {
      font.getPathGenerator = function (this: PdfFont, objs, character) {
        const shared = this.loadedName;
        this.loadedName = ownName;
        try {
          return pathGenerator.call(this, objs, character);
        } finally {
          this.loadedName = shared;
        }
      };
    }
    font.loadedName = family;
    try {
      await faceFor(family, data, user, fonts).ready;
    } catch (error) {
      // pdf.js draws this font's glyphs as outlines instead.
      font.disableFontFace = true;
      throw error;
    }
  };
  return () => {
    for (const entry of faces.values()) entry.users.delete(user);
    trimIdle(fonts);
  };
}
