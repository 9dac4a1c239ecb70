// Real documents in the viewer: files that Debian packages ship (a manual, a DOCX's parts)
// and PDFs that Debian tools make here (a man page with fonts left out, a Chinese page with
// a picture), imported by `lumora-service import` into a service of their own and opened
// by the client from their static addresses.
import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import {
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { gunzipSync } from 'node:zlib';
import JSZip from 'jszip';
import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { SERVE_ORIGIN, SERVICE_PORT, buildDir } from './env';
import { signInThroughService, type Session } from './helpers';
import { navigate, openSignedIn, toast } from './papers';
import { startProcess, type RunningProcess } from './processes';

const IMPORT_ORIGIN = `http://127.0.0.1:${SERVICE_PORT + 2}`;

interface Imported {
  folder: string;
  name: string;
  bytes: Buffer;
}

const FOLDER = 'Debian 资料/文档';
const CHINESE_FOLDER = 'Debian 资料/中文试卷';

async function docxOf(dir: string): Promise<Buffer> {
  const zip = new JSZip();
  const add = (path: string) => {
    for (const entry of readdirSync(path)) {
      const full = join(path, entry);
      if (statSync(full).isDirectory()) add(full);
      else zip.file(relative(dir, full), readFileSync(full));
    }
  };
  add(dir);
  return zip.generateAsync({ type: 'nodebuffer', compression: 'DEFLATE' });
}

function chinesePdf(scratch: string): Buffer {
  const logo = readFileSync('/usr/share/pixmaps/debian-logo.png').toString('base64');
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink"
    width="595" height="842"><rect width="595" height="842" fill="white"/>
    <text x="60" y="100" font-family="Noto Sans CJK SC" font-size="28">七年级数学期中考试试卷</text>
    <text x="60" y="150" font-family="Noto Serif CJK SC" font-size="16">一、选择题（每小题3分，共30分）</text>
    <image x="60" y="200" width="200" height="200" xlink:href="data:image/png;base64,${logo}"/>
  </svg>`;
  const file = join(scratch, 'page.svg');
  writeFileSync(file, svg);
  return execFileSync('rsvg-convert', ['-f', 'pdf', file]);
}

const documents: Record<string, Imported> = {};
let scratch = '';
let service: RunningProcess | undefined;
let session: Session;

test.beforeAll(async () => {
  test.setTimeout(120_000);
  scratch = mkdtempSync(join(tmpdir(), 'lumora-imported-'));
  const tree = join(scratch, 'tree');
  const put = (key: string, folder: string, name: string, bytes: Buffer) => {
    mkdirSync(join(tree, folder), { recursive: true });
    writeFileSync(join(tree, folder, name), bytes);
    documents[key] = { folder, name, bytes };
  };
  // Many pages, fonts embedded.
  put(
    'manual',
    FOLDER,
    'bzip2 手册.pdf',
    gunzipSync(readFileSync('/usr/share/doc/bzip2/manual.pdf.gz')),
  );
  // The standard fonts, left out of the file.
  const man = gunzipSync(readFileSync('/usr/share/man/man1/bzip2.1.gz'));
  put('man', FOLDER, 'bzip2.1.pdf', execFileSync('groff', ['-Tpdf', '-man'], { input: man }));
  // Chinese text in the Noto CJK fonts, and a picture.
  put('chinese', CHINESE_FOLDER, '七年级数学期中考试试卷.pdf', chinesePdf(scratch));
  put('docx', FOLDER, '参考样式.docx', await docxOf('/usr/share/pandoc/data/docx'));

  const data = join(scratch, 'data');
  const serviceBinary = join(buildDir(), 'service/lumora-service');
  // A clean run: every file imported, nothing skipped.
  const summary = execFileSync(serviceBinary, ['import', tree, '--data-dir', data]).toString();
  expect(summary).toContain('added 4,');
  service = await startProcess(
    serviceBinary,
    ['--port', String(SERVICE_PORT + 2), '--data-dir', data, '--allow-origin', SERVE_ORIGIN],
    `lumora-service listening on ${IMPORT_ORIGIN}`,
  );
  session = await signInThroughService(undefined, '导入同学');
});

test.afterAll(async () => {
  await service?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

function staticUrl(doc: Imported): string {
  const folder = doc.folder.split('/').map(encodeURIComponent).join('/');
  return `${IMPORT_ORIGIN}/static/${folder}/${encodeURIComponent(doc.name)}`;
}

async function openImported(page: Page, doc: Imported): Promise<void> {
  const query = new URLSearchParams({ url: staticUrl(doc), name: doc.name });
  await navigate(page, `/document?${query.toString()}`);
  await expect(page.getByTestId('viewer-file-name')).toHaveText(doc.name);
}

// Non-white pixels on the canvas: the page was drawn, not left blank.
function inkOf(page: Page, slot: number): Promise<number> {
  return page
    .locator('.pdf-page-slot')
    .nth(slot)
    .locator('canvas')
    .evaluate((c: HTMLCanvasElement) => {
      const { data } = c.getContext('2d')!.getImageData(0, 0, c.width, c.height);
      let ink = 0;
      for (let i = 0; i < data.length; i += 4) if (data[i] < 200 || data[i + 2] < 200) ink++;
      return ink;
    });
}

for (const key of ['manual', 'man', 'chinese']) {
  test(`an imported PDF (${key}) is served as it is and every page is drawn`, async ({
    browser,
  }) => {
    test.setTimeout(120_000);
    const doc = documents[key];
    const served = Buffer.from(await (await fetch(staticUrl(doc))).arrayBuffer());
    expect(served.equals(doc.bytes)).toBe(true);
    const pdf = await getDocument({ data: new Uint8Array(doc.bytes), isEvalSupported: false })
      .promise;
    const pages = pdf.numPages;
    // The Chinese page carries its text as text, in a font the reader maps back to characters.
    if (key === 'chinese') {
      const text = (await (await pdf.getPage(1)).getTextContent()).items
        .map((item) => ('str' in item ? item.str : ''))
        .join('');
      expect(text).toContain('七年级数学期中考试试卷');
    }
    await pdf.destroy();

    const page = await openSignedIn(browser, session);
    await openImported(page, doc);
    await expect(page.getByTestId('viewer-type-tag')).toHaveText('PDF');
    const slots = page.locator('.pdf-page-slot');
    await expect(slots).toHaveCount(pages);
    for (let n = 0; n < pages; n++) {
      await slots.nth(n).scrollIntoViewIfNeeded();
      await expect(slots.nth(n).locator('canvas')).toHaveCount(1);
      await expect.poll(() => inkOf(page, n)).toBeGreaterThan(200);
    }
    await page.context().close();
  });
}

test('an imported DOCX shows its text', async ({ browser }) => {
  const doc = documents.docx;
  const page = await openSignedIn(browser, session);
  await openImported(page, doc);
  await expect(toast(page, 'DOCX文档加载完成')).toBeVisible();
  await expect(page.getByTestId('viewer-type-tag')).toHaveText('DOCX');
  const sheet = page.getByTestId('docx-sheet');
  await expect(sheet).toContainText('First Paragraph.');
  await expect(sheet).toContainText('Block Text.');
  await page.context().close();
});
