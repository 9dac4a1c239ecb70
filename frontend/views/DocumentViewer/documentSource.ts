// Where a document comes from and how its file is fetched: source picking, the paper
// record, the PDF and DOCX requests with their failure texts. Plain functions, so the
// viewer's rules can be tested without a DOM; `fetch` is passed in.
import { getApiUrl, getStaticUrl } from '@/core/config';
import { DOC_REFUSAL, isAbsoluteUrl, type PaperRecord } from '@/services/documentFiles';

export { fileExtension } from '@/services/documentFiles';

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
