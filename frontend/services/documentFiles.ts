// The document viewer's own requests: the paper record and the file bytes. They go
// without a bearer token and without a time-out (files can be large), and every failure
// comes back as an error whose text the viewer shows as it is.
import { getApiUrl } from '@/core/config';

export type FetchLike = (input: string, init?: RequestInit) => Promise<Response>;

export interface PaperRecord {
  id?: number | string;
  file_name?: string;
  file_path?: string;
  file_style?: string;
  file_size?: string | number;
  create_time?: string;
  [field: string]: unknown;
}

/** Lower-cased text after the last "."; a name without one yields the whole name. */
export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export function isAbsoluteUrl(url: string): boolean {
  try {
    new URL(url);
    return true;
  } catch {
    return false;
  }
}

export const DOCX_MIME = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
export const DOCX_ACCEPT = `${DOCX_MIME},application/octet-stream,*/*`;
export const DOCX_MAX_BYTES = 50 * 1024 * 1024;
export const DOC_REFUSAL =
  'DOC文件格式不支持在线预览。DOC是Microsoft Word的旧版格式，建议转换为DOCX格式或直接下载使用本地软件打开。';

const plainFetch: FetchLike = (input, init) => fetch(input, init);

/** GET /paper/{id} without a token; throws the text the error pane shows. */
export async function fetchPaperRecord(
  id: string,
  fetchImpl: FetchLike = plainFetch,
): Promise<PaperRecord> {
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

/** GET of a PDF URL; an error status throws "HTTP <status>" with the status attached, so
 *  the caller can tell it from a network failure. */
export class HttpStatusError extends Error {
  constructor(readonly status: number) {
    super(`HTTP ${status}`);
  }
}

export async function fetchPdfBytes(
  url: string,
  fetchImpl: FetchLike = plainFetch,
): Promise<Uint8Array> {
  if (!url) throw new Error('缺少PDF文档URL');
  if (!isAbsoluteUrl(url)) throw new Error('PDF文档URL格式无效');
  const response = await fetchImpl(url);
  if (!response.ok) throw new HttpStatusError(response.status);
  const type = response.headers.get('content-type') ?? '';
  if (!type.includes('pdf')) console.warn('预览响应的Content-Type:', type);
  return new Uint8Array(await response.arrayBuffer());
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

export async function fetchDocxBytes(
  url: string,
  fetchImpl: FetchLike = plainFetch,
): Promise<Uint8Array> {
  const response = await fetchImpl(url, {
    headers: { Accept: DOCX_ACCEPT, 'Cache-Control': 'no-cache' },
  });
  if (!response.ok) throw new Error(await docxStatusMessage(response, url));
  const bytes = new Uint8Array(await response.arrayBuffer());
  checkDocxBytes(bytes);
  return bytes;
}
