// The catalogue's pure rules: paper record → row, the type picture and tag, the date
// column, the three answer shapes of /paper/list and when another page exists.
import type { Paper, PaperListData } from '@/services/paper';

export const PAGE_SIZE = 100;

/** The first value of a route query field, as text ('' when there is none). */
export function queryText(value: unknown): string {
  const first = Array.isArray(value) ? value[0] : value;
  return typeof first === 'string' ? first : '';
}

/** What the page lists on arrival: a quick search for a category, a located folder, or the
 *  whole catalogue from its first page. */
export function openingKind(query: {
  quickAccess?: unknown;
  category?: unknown;
  folderName?: unknown;
}): 'quick-search' | 'locate' | 'catalogue' {
  if (query.quickAccess !== undefined && query.quickAccess !== null && queryText(query.category)) {
    return 'quick-search';
  }
  return queryText(query.folderName) ? 'locate' : 'catalogue';
}

export interface CatalogueRow {
  id: number | string | undefined;
  name: string;
  type: string;
  size: string | number;
  modifiedTime: string;
  file_path: string;
  file_name: string;
  downloadCount: number;
}

export type TagType = 'info' | 'danger' | 'primary' | 'warning' | 'success';

export interface TypeTag {
  type: TagType;
  text: string;
}

/** The picture or icon of the "类型" column. */
export type TypeVisual =
  | { kind: 'image'; image: 'pdf' | 'doc' }
  | { kind: 'icon'; icon: 'Folder' | 'Document' | 'Tickets'; color: string };

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

/** Local date as YYYY-MM-DD; "-" for nothing, an unreadable text unchanged. */
export function formatDate(value: unknown): string {
  if (value === null || value === undefined || value === '') return '-';
  const text = String(value);
  const at = new Date(text);
  if (Number.isNaN(at.getTime())) return text;
  return `${at.getFullYear()}-${pad2(at.getMonth() + 1)}-${pad2(at.getDate())}`;
}

function firstNonEmpty(...values: unknown[]): unknown {
  return values.find((v) => v !== null && v !== undefined && v !== '');
}

export function toRow(paper: Paper): CatalogueRow {
  return {
    id: paper.id,
    name: paper.file_name || 'unknown',
    type: paper.file_style || 'unknown',
    size: paper.file_size || 0,
    modifiedTime: formatDate(firstNonEmpty(paper.create_time, paper.createTime, paper.updated_at)),
    file_path: paper.file_path || '',
    file_name: paper.file_name || '',
    downloadCount: 0,
  };
}

/** The lower-cased text after the last "." of a name ("" when there is none). */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function typeVisual(row: Pick<CatalogueRow, 'type' | 'name'>): TypeVisual {
  const type = (row.type || '').toLowerCase();
  const name = (row.name || '').toLowerCase();
  if (type.includes('pdf') || name.endsWith('.pdf')) return { kind: 'image', image: 'pdf' };
  if (
    type === 'doc' ||
    type === 'docx' ||
    type.includes('word') ||
    name.endsWith('.doc') ||
    name.endsWith('.docx')
  )
    return { kind: 'image', image: 'doc' };
  if (type === 'folder') return { kind: 'icon', icon: 'Folder', color: '#f59e0b' };
  const ext = extensionOf(name);
  if (ext === 'txt' || ext === 'rtf' || ext === 'odt')
    return { kind: 'icon', icon: 'Document', color: '#6b7280' };
  if (ext === 'xls' || ext === 'xlsx') return { kind: 'icon', icon: 'Tickets', color: '#059669' };
  if (ext === 'ppt' || ext === 'pptx') return { kind: 'icon', icon: 'Tickets', color: '#d97706' };
  return { kind: 'icon', icon: 'Tickets', color: '#6b7280' };
}

export function typeTag(rawType: string | null | undefined): TypeTag {
  const type = (rawType || '').toLowerCase();
  if (!type) return { type: 'info', text: '未知' };
  if (type.includes('pdf')) return { type: 'danger', text: 'PDF' };
  if (type === 'doc' || type.includes('word')) return { type: 'primary', text: 'DOC' };
  if (type.includes('docx')) return { type: 'primary', text: 'DOCX' };
  if (type === 'folder') return { type: 'warning', text: '文件夹' };
  if (type.includes('excel') || type.includes('xls')) return { type: 'success', text: 'Excel' };
  if (type.includes('ppt') || type.includes('powerpoint')) return { type: 'warning', text: 'PPT' };
  return { type: 'info', text: type.toUpperCase() };
}

/** `file_size` shown as delivered; nothing or 0 is "-". */
export function sizeText(size: unknown): string {
  if (size === null || size === undefined || size === '' || size === 0 || size === '0') return '-';
  return String(size);
}

/** Only names longer than 30 characters get a tooltip. */
export function needsTooltip(name: string): boolean {
  return [...name].length > 30;
}

export interface ListAnswer {
  records: Paper[];
  total: number;
  known: boolean;
}

export function readListAnswer(data: PaperListData | null | undefined): ListAnswer {
  if (Array.isArray(data)) return { records: data, total: data.length, known: true };
  const object = (data ?? {}) as Record<string, unknown>;
  for (const key of ['list', 'papers']) {
    const records = object[key];
    if (Array.isArray(records)) {
      const total = Number(object.total ?? 0) || 0;
      return { records: records as Paper[], total, known: true };
    }
  }
  return { records: [], total: 0, known: false };
}

export function hasMoreAfter(total: number, pageRows: number, loaded: number): boolean {
  if (total === 0 || pageRows < PAGE_SIZE) return false;
  return loaded < total;
}

// Rows never change in place, so a row's lower-cased name is worked out once, not on
// every keystroke over thousands of rows.
const lowerNames = new WeakMap<CatalogueRow, string>();

function lowerName(row: CatalogueRow): string {
  let name = lowerNames.get(row);
  if (name === undefined) {
    name = row.name.toLowerCase();
    lowerNames.set(row, name);
  }
  return name;
}

/** The rows on show: all of them, or those whose name holds the trimmed search text. */
export function displayedRows(rows: readonly CatalogueRow[], keyword: string): CatalogueRow[] {
  const needle = keyword.trim().toLowerCase();
  if (!needle) return rows as CatalogueRow[];
  return rows.filter((row) => lowerName(row).includes(needle));
}

/** What a row opens as: a folder, a document for the viewer, or a file to download. */
export function openKind(row: Pick<CatalogueRow, 'type' | 'name'>): 'folder' | 'preview' | 'file' {
  if (row.type === 'folder') return 'folder';
  const ext = extensionOf(row.name);
  return ext === 'pdf' || ext === 'doc' || ext === 'docx' ? 'preview' : 'file';
}

/** The fixed height of a paper row; the header row is 40 px. */
export const ROW_HEIGHT = 44;
