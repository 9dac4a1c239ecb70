// Papers of the test service's demo catalogue, found the way the client finds them, and
// the browser-side helpers the viewer and dashboard journeys share.
import { expect, type Browser, type Locator, type Page } from '@playwright/test';
import { getDocument } from 'pdfjs-dist/legacy/build/pdf.mjs';
import { SERVICE_ORIGIN } from './env';
import { contextWithSession, type Session } from './helpers';
import { serviceApi } from './accountService';

export interface DemoPaper {
  id: number;
  file_name: string;
  file_path: string;
  file_style: string;
  [field: string]: unknown;
}

/** The first paper of the catalogue whose file has the given type. */
export async function paperOfStyle(
  token: string,
  style: string,
  accept: (paper: DemoPaper) => boolean = () => true,
): Promise<DemoPaper> {
  for (let page = 1; page <= 20; page++) {
    const data = await serviceApi<{ list: DemoPaper[] }>(
      token,
      'GET',
      `/paper/list?page=${page}&page_size=100`,
    );
    const found = data.list.find((p) => p.file_style === style && accept(p));
    if (found) return found;
    if (data.list.length < 100) break;
  }
  throw new Error(`no ${style} paper in the demo catalogue`);
}

/** Bytes of a displayed size such as "321.5 KB". */
export function sizeInBytes(text: unknown): number {
  const match = /^([\d.]+)\s*(B|KB|MB)$/.exec(String(text ?? ''));
  if (!match) return 0;
  return Number(match[1]) * { B: 1, KB: 1024, MB: 1024 * 1024 }[match[2] as 'B' | 'KB' | 'MB'];
}

/** The paper of a type whose file is the largest (`pick` 1) or smallest (-1) among the first
 *  pages of the catalogue: the demo's long and font-less papers stand out by size. */
export async function paperBySize(token: string, style: string, pick: 1 | -1): Promise<DemoPaper> {
  let best: DemoPaper | null = null;
  for (let page = 1; page <= 3; page++) {
    const data = await serviceApi<{ list: DemoPaper[] }>(
      token,
      'GET',
      `/paper/list?page=${page}&page_size=100`,
    );
    for (const paper of data.list) {
      if (paper.file_style !== style) continue;
      if (!best || sizeInBytes(paper.file_size) * pick > sizeInBytes(best.file_size) * pick) {
        best = paper;
      }
    }
  }
  if (!best) throw new Error(`no ${style} paper in the demo catalogue`);
  return best;
}

export function staticUrl(paper: DemoPaper): string {
  const folder = paper.file_path.split('/').map(encodeURIComponent).join('/');
  return `${SERVICE_ORIGIN}/static/${folder}/${encodeURIComponent(paper.file_name)}`;
}

/** Pages of a paper's PDF, counted by pdf.js here in the test process. */
export async function pdfPageCount(paper: DemoPaper): Promise<number> {
  const response = await fetch(staticUrl(paper));
  const data = new Uint8Array(await response.arrayBuffer());
  const pdf = await getDocument({ data, isEvalSupported: false }).promise;
  try {
    return pdf.numPages;
  } finally {
    await pdf.destroy();
  }
}

export interface Usage {
  daily_view_count: number;
  total_view_count: number;
}

export function usageOf(token: string): Promise<Usage> {
  return serviceApi<Usage>(token, 'GET', '/vip/usage-stats');
}

/** Spends every browse point left today, so the next preview finds none. */
export async function spendBrowsePoints(token: string): Promise<void> {
  const points = await serviceApi<{ browse_points: number }>(token, 'GET', '/point/info');
  if (points.browse_points > 0) {
    await serviceApi(token, 'POST', '/point/consume', {
      point_type: 'browse',
      points: points.browse_points,
      description: 'e2e',
      related_id: '',
    });
  }
}

/** A signed-in page at its first screen, ready for in-page navigation. */
export async function openSignedIn(browser: Browser, session: Session): Promise<Page> {
  const context = await contextWithSession(browser, session);
  const page = await context.newPage();
  await page.goto('/');
  await expect(page).toHaveURL(/\/exam$/);
  return page;
}

/** Navigates inside the single-page application, as a link in the client would. */
export async function navigate(page: Page, location: string): Promise<void> {
  await page.evaluate((to) => window.__lumoraDev!.router.push(to), location);
}

export function toast(page: Page, text: string) {
  return page.locator('.el-message', { hasText: text });
}

/** Dark pixels on a canvas, sampled: more than none means the page was drawn, not blank. */
export function inkOf(canvas: HTMLCanvasElement): number {
  if (canvas.width < 2 || canvas.height < 2) return 0;
  const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
  let dark = 0;
  for (let i = 0; i < data.length; i += 64) if (data[i + 3] > 0 && data[i] < 128) dark++;
  return dark;
}

/** A slot of the PDF column whose page is drawn: marked so, with ink on its canvas. */
export async function expectPageDrawn(slot: Locator): Promise<void> {
  await expect(slot).toHaveAttribute('data-drawn', 'true');
  await expect(slot.locator('canvas')).toHaveCount(1);
  await expect.poll(() => slot.locator('canvas').evaluate(inkOf)).toBeGreaterThan(0);
}
