// Where a document comes from and how its file is fetched: source picking, the paper
// record, the PDF and DOCX requests with their failure texts. Plain functions, so the
// viewer's rules can be tested without a DOM; `fetch` is passed in.
import { getApiUrl, getStaticUrl } from '@/core/config';

export interface ViewerProps {
  embedded: boolean;
  initialUrl: string;
  initialName: string;
  initialFilePath: string;
  initialFileName: string;
  showQRCodeProp: boolean;
  qrCodeTypeProp: string;
}

/** The route query reduced to one text per key (the first of repeated keys). */
export type ViewerQuery = Readonly<Record<string, string | undefined>>;

export type RawQuery = Readonly<Record<string, unknown>>;

export function normaliseQuery(query: RawQuery): Record<string, string | undefined> {
  const result: Record<string, string | undefined> = {};
  for (const [key, value] of Object.entries(query)) {
    const first = Array.isArray(value) ? value[0] : value;
    if (typeof first === 'string') result[key] = first;
  }
  return result;
}

export interface PaperRecord {
  id?: number | string;
  file_name?: string;
  file_path?: string;
  file_style?: string;
  file_size?: string | number;
  create_time?: string;
  [field: string]: unknown;
}

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

/** Lower-cased text after the last "."; a name without one yields the whole name. */
export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function relativeFilePath(folder: string, name: string): string {
  return `${folder.replace(/^\/+|\/+$/g, '')}/${name.replace(/^\/+/, '')}`;
}

export function fileViewUrl(relativePath: string): string {
  return `${getApiUrl('/file/view')}?filePath=${encodeURIComponent(relativePath)}`;
}

/** The file view URL of a static file URL ("…/static/<folder>/<name>"), or "" when the
 *  URL names no static file or cannot be parsed. */
export function fileViewFromStaticUrl(url: string): string {
  if (!url.includes('/static/')) return '';
  try {
    const path = new URL(url).pathname.replace(/^\//, '').replace(/^static\//, '');
    return fileViewUrl(decodeURIComponent(path));
  } catch {
    return '';
  }
}

export function isAbsoluteUrl(url: string): boolean {
  try {
    new URL(url);
    return true;
  } catch {
    return false;
  }
}

export type SourcePick =
  { kind: 'url'; documentUrl: string; fileName: string } | { kind: 'paper'; paperId: string };

export const MISSING_SOURCE = '缺少文件访问参数。请通过试卷列表重新打开文档。';

/** The document to show, first match wins; throws the missing-parameters text. */
export function pickSource(props: ViewerProps, query: ViewerQuery): SourcePick {
  if (props.initialUrl && props.initialName) {
    return { kind: 'url', documentUrl: props.initialUrl, fileName: props.initialName };
  }
  if (props.initialFilePath && props.initialFileName) {
    return {
      kind: 'url',
      documentUrl: getStaticUrl(props.initialFilePath, props.initialFileName),
      fileName: props.initialFileName,
    };
  }
  if (query.url && query.name) {
    return { kind: 'url', documentUrl: query.url, fileName: query.name };
  }
  if (query.file_path && query.file_name) {
    return {
      kind: 'url',
      documentUrl: getStaticUrl(query.file_path, query.file_name),
      fileName: query.file_name,
    };
  }
  if (query.id) return { kind: 'paper', paperId: query.id };
  throw new Error(MISSING_SOURCE);
}

/** GET /paper/{id} without a token; throws the text the error pane shows. */
export async function fetchPaperRecord(id: string, fetchImpl: FetchLike): Promise<PaperRecord> {
  try {
    const response = await fetchImpl(getApiUrl(`/paper/${encodeURIComponent(id)}`));
    if (!response.ok) {
      if (response.status === 404) throw new Error('试卷不存在或已被删除');
      if (response.status === 403) throw new Error('没有权限访问此试卷');
      throw new Error(`获取试卷信息失败: HTTP ${response.status}`);
    }
    const envelope = (await response.json()) as { code?: unknown; msg?: unknown; data?: unknown };
    if (envelope?.code !== 0) {
      throw new Error((typeof envelope?.msg === 'string' && envelope.msg) || '获取试卷信息失败');
    }
    const data = envelope.data as PaperRecord | null | undefined;
    if (!data || typeof data !== 'object') throw new Error('试卷数据为空');
    if (!data.file_name) throw new Error('试卷文件名缺失');
    if (!data.file_path) throw new Error('试卷文件路径缺失');
    const ext = fileExtension(data.file_name);
    if (!ext) throw new Error('无法识别文件类型');
    if (!['pdf', 'docx', 'doc'].includes(ext)) {
      throw new Error(`不支持的文件格式: ${ext.toUpperCase()}。仅支持 PDF、DOCX、DOC 格式`);
    }
    return data;
  } catch (error) {
    console.error('获取试卷信息错误:', error);
    throw error;
  }
}

export interface PdfUrls {
  staticUrl: string;
  fileViewUrl: string;
}

/** The PDF's static URL and file view URL, from the first source that names a folder and
 *  file, else from a complete URL (whose "/static/" path gives the file view URL). */
export function pdfUrls(
  props: ViewerProps,
  query: ViewerQuery,
  paper: PaperRecord | null,
): PdfUrls {
  const pairs: [string | undefined, string | undefined][] = [
    [props.initialFilePath, props.initialFileName],
    [query.file_path, query.file_name],
    [paper?.file_path, paper?.file_name],
  ];
  for (const [folder, name] of pairs) {
    if (folder && name) {
      return {
        staticUrl: getStaticUrl(folder, name),
        fileViewUrl: fileViewUrl(relativeFilePath(folder, name)),
      };
    }
  }
  const url = query.url || props.initialUrl;
  if (url) return { staticUrl: url, fileViewUrl: fileViewFromStaticUrl(url) };
  return { staticUrl: '', fileViewUrl: '' };
}

/** GET of a PDF URL; an error status throws "HTTP <status>" with the status attached, so
 *  the caller can tell it from a network failure. */
export class HttpStatusError extends Error {
  constructor(readonly status: number) {
    super(`HTTP ${status}`);
  }
}

export async function fetchPdfBytes(url: string, fetchImpl: FetchLike): Promise<Uint8Array> {
  if (!url) throw new Error('缺少PDF文档URL');
  if (!isAbsoluteUrl(url)) throw new Error('PDF文档URL格式无效');
  const response = await fetchImpl(url);
  if (!response.ok) throw new HttpStatusError(response.status);
  const type = response.headers.get('content-type') ?? '';
  if (!type.includes('pdf')) console.warn('预览响应的Content-Type:', type);
  return new Uint8Array(await response.arrayBuffer());
}

export const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
export const DOCX_ACCEPT = `${DOCX_MIME},application/octet-stream,*/*`;
export const DOCX_MAX_BYTES = 50 * 1024 * 1024;
export const DOC_REFUSAL =
  'DOC文件格式不支持在线预览。DOC是Microsoft Word的旧版格式，建议转换为DOCX格式或直接下载使用本地软件打开。';

export interface DocxSource {
  initialUrl: string;
  initialFilePath: string;
  initialFileName: string;
  documentUrl: string;
  query: ViewerQuery;
  filePath: string;
  fileName: string;
}

/** The DOCX URL, first match wins; throws when there is none or it is not absolute. */
export function resolveDocxUrl(source: DocxSource): string {
  const { query } = source;
  let url = '';
  if (source.initialUrl) url = source.initialUrl;
  else if (source.initialFilePath && source.initialFileName)
    url = getStaticUrl(source.initialFilePath, source.initialFileName);
  else if (source.documentUrl) url = source.documentUrl;
  else if (query.url) url = query.url;
  else if (query.file_path && query.file_name) url = getStaticUrl(query.file_path, query.file_name);
  else if (source.filePath && source.fileName) url = getStaticUrl(source.filePath, source.fileName);
  if (!url) throw new Error('DOCX预览需要文件URL、文件路径或试卷ID');
  if (!isAbsoluteUrl(url)) throw new Error(`URL格式无效: ${url}`);
  return url;
}

async function bodyTail(response: Response): Promise<string> {
  try {
    const text = await response.text();
    return text ? `\n服务器响应: ${text.slice(0, 200)}` : '';
  } catch {
    return '';
  }
}

/** The failure text of a DOCX response with an error status. */
export async function docxStatusMessage(response: Response, url: string): Promise<string> {
  if (response.status === 0) return '网络连接失败，请检查网络连接或服务器状态';
  const tail = await bodyTail(response);
  let head: string;
  if (response.status === 404) head = '文件不存在或已被删除';
  else if (response.status === 403) head = '没有权限访问此文件';
  else if (response.status === 500) head = '服务器内部错误，请稍后重试';
  else head = `文件获取失败: HTTP ${response.status} ${response.statusText}`;
  return `${head}\n请求的URL: ${url}${tail}`;
}

const ZIP_SIGNATURES = [
  [0x50, 0x4b, 0x03, 0x04],
  [0x50, 0x4b, 0x05, 0x06],
  [0x50, 0x4b, 0x07, 0x08],
];

/** Throws the size text when the body cannot be a DOCX file worth rendering. */
export function checkDocxBytes(bytes: Uint8Array): void {
  const size = bytes.byteLength;
  if (size === 0) throw new Error('文件为空或损坏，请检查文件是否正确上传');
  if (size < 100) throw new Error(`文件太小(${size} bytes)，可能不是有效的DOCX文件`);
  if (size > DOCX_MAX_BYTES) {
    throw new Error(`文件太大(${(size / 1024 / 1024).toFixed(2)}MB)，超过50MB限制`);
  }
  const head = Array.from(bytes.subarray(0, 4));
  if (!ZIP_SIGNATURES.some((signature) => signature.every((byte, i) => head[i] === byte))) {
    console.warn('文件签名不是ZIP格式，仍尝试渲染:', head);
  }
}

export async function fetchDocxBytes(url: string, fetchImpl: FetchLike): Promise<Uint8Array> {
  const response = await fetchImpl(url, {
    headers: { Accept: DOCX_ACCEPT, 'Cache-Control': 'no-cache' },
  });
  if (!response.ok) throw new Error(await docxStatusMessage(response, url));
  const bytes = new Uint8Array(await response.arrayBuffer());
  checkDocxBytes(bytes);
  return bytes;
}

/** The text the DOCX error pane and its toast show for a failure. */
export function mapDocxError(message: string, extension: string): string {
  if (extension === 'doc') return DOC_REFUSAL;
  if (message.includes('DOM容器')) return '页面渲染异常，请刷新页面重试';
  if (message.includes('网络') || message.includes('fetch'))
    return '网络连接异常，请检查网络后重试';
  if (message.includes('渲染失败')) {
    return 'DOCX文件格式可能不兼容，建议下载后使用本地Office软件打开';
  }
  return message;
}

export interface AdviceItem {
  lead: string;
  text?: string;
  subItems?: string[];
}

export interface DocxAdvice {
  title: string;
  recommendation: string;
  items: AdviceItem[];
}

/** Title, recommendation and the other solutions the DOCX error pane lists. */
export function docxAdvice(message: string): DocxAdvice {
  const docRefused = message.includes('DOC文件格式不支持');
  const items: AdviceItem[] = [];
  if (docRefused) {
    items.push({
      lead: 'DOC格式转换：',
      subItems: [
        '使用Microsoft Word打开DOC文件，然后另存为DOCX格式',
        '使用WPS Office等软件将DOC转换为DOCX',
        '使用在线转换工具（如SmallPDF、ILovePDF等）将DOC转换为DOCX',
        '转换后的DOCX文件可以在此系统中正常预览',
      ],
    });
  }
  if (message.includes('临时文件')) {
    items.push({
      lead: '临时文件问题：',
      text: '您选择的是Word临时文件（以~$开头），请选择正式的文档文件 ',
    });
  }
  if (message.includes('DOC文件') && !docRefused) {
    items.push({
      lead: '文件格式问题：',
      text: '这是DOC文件，请使用Microsoft Word打开并另存为DOCX格式 ',
    });
  }
  if (message.includes('RTF文件')) {
    items.push({
      lead: '文件格式问题：',
      text: '这是RTF文件，请使用Microsoft Word打开并另存为DOCX格式 ',
    });
  }
  if (message.includes('中央目录') || message.includes('zip file')) {
    items.push({
      lead: '文件格式问题：',
      text: 'DOCX文件的ZIP结构可能损坏，建议使用Microsoft Word重新保存文件 ',
    });
  }
  if (message.includes('格式错误') && !message.includes('DOC') && !message.includes('RTF')) {
    items.push({
      lead: '文件格式问题：',
      text: '请确保文件是真正的DOCX格式，而不是重命名的其他格式文件 ',
    });
  }
  if (message.includes('太小')) {
    items.push({ lead: '文件不完整：', text: '文件可能下载不完整，请重新下载 ' });
  }
  if (!['临时文件', 'DOC文件', 'RTF文件'].some((word) => message.includes(word))) {
    items.push({
      lead: '通用解决方案：',
      subItems: [
        '确认文件可以在Microsoft Word中正常打开',
        '如果是DOC文件，请转换为DOCX格式',
        '尝试重新下载或重新保存文件',
      ],
    });
  }
  return {
    title: docRefused ? 'DOC文件格式不支持在线预览' : 'DOCX文档加载失败',
    recommendation: docRefused
      ? 'DOC是Microsoft Word的旧版格式，无法在浏览器中直接预览。建议使用本地Office软件（如Microsoft Word、WPS等）打开查看。'
      : '由于DOCX文件格式兼容性问题，建议使用本地Office软件（如Microsoft Word、WPS等）打开查看。',
    items,
  };
}

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return error === undefined || error === null ? '' : String(error);
}
