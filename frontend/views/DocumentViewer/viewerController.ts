// The document viewer's state and its loads, apart from the component. Every load takes a
// ticket: a reload (the retry buttons, the reload after a charge) makes every earlier load
// stale, and a stale load never touches the panes or the DOCX sheet again.
import { reactive } from 'vue';
import { LatestRequest, type Ticket } from '@/core/latest';
import type { Toasts } from '@/core/toast';
import {
  DOCX_MIME,
  DOC_REFUSAL,
  HttpStatusError,
  fetchDocxBytes,
  fetchPaperRecord,
  fetchPdfBytes,
  fileExtension,
  type FetchLike,
  type PaperRecord,
} from '@/services/documentFiles';
import {
  mapDocxError,
  messageOf,
  pdfUrls,
  pickSource,
  resolveDocxUrl,
  type ViewerProps,
  type ViewerQuery,
} from './documentSource';
import { objectUrlsIn } from './docxSymbols';

export type DocumentType = '' | 'pdf' | 'docx' | 'unsupported';

export interface ViewerState {
  loading: boolean;
  error: boolean;
  errorMessage: string;
  documentUrl: string;
  documentType: DocumentType;
  fileName: string;
  filePath: string;
  paperId: string;
  paperInfo: PaperRecord | null;
  pdfLoading: boolean;
  pdfError: boolean;
  pdfErrorMessage: string;
  pdfSource: Uint8Array | null;
  pdfFallbackUrl: string;
  docxLoading: boolean;
  docxError: boolean;
  docxErrorMessage: string;
}

/** Renders a DOCX blob into an element (docx-preview, loaded on first use). */
export type DocxRenderer = (blob: Blob, into: HTMLElement) => Promise<void>;

export interface ViewerDeps {
  /** The file requests' fetch; the browser's own unless a test hands in another. */
  fetch?: FetchLike;
  toasts: Pick<Toasts, 'success' | 'error'>;
  /** Resolves to the DOCX sheet once it is in the page, or null when it never appears. */
  waitForSheet: () => Promise<HTMLElement | null>;
  renderDocx: DocxRenderer;
  back: () => void;
  emitClose: () => void;
}

export const SHEET_CHECKS = 20;
export const SHEET_CHECK_MS = 50;

export class DocumentViewerController {
  readonly state: ViewerState = reactive({
    loading: true,
    error: false,
    errorMessage: '',
    documentUrl: '',
    documentType: '',
    fileName: '',
    filePath: '',
    paperId: '',
    paperInfo: null,
    pdfLoading: false,
    pdfError: false,
    pdfErrorMessage: '',
    pdfSource: null,
    pdfFallbackUrl: '',
    docxLoading: false,
    docxError: false,
    docxErrorMessage: '',
  });

  private readonly latest = new LatestRequest();
  /** Object URLs of the pictures in the DOCX sheet, given back when the sheet goes. */
  private sheetUrls: string[] = [];

  constructor(
    private readonly props: ViewerProps,
    private readonly query: () => ViewerQuery,
    private readonly deps: ViewerDeps,
  ) {}

  get extension(): string {
    return fileExtension(this.state.fileName || this.state.filePath);
  }

  /** The whole load: source, paper record, type, then the type's own pane. */
  async loadDocument(): Promise<void> {
    const ticket = this.latest.next();
    const s = this.state;
    this.releaseSheet();
    s.loading = true;
    s.error = false;
    s.pdfLoading = s.pdfError = s.docxLoading = s.docxError = false;
    s.pdfErrorMessage = s.docxErrorMessage = '';
    s.pdfSource = null;
    // A repeated load starts from the same place as the first one.
    s.documentUrl = '';
    s.pdfFallbackUrl = '';
    s.documentType = '';
    const query = this.query();
    try {
      const source = pickSource(this.props, query);
      if (source.kind === 'url') {
        s.documentUrl = source.documentUrl;
        s.fileName = source.fileName;
      } else {
        s.paperId = source.paperId;
        const paper = await fetchPaperRecord(source.paperId, this.deps.fetch);
        if (!ticket.current) return;
        s.paperInfo = paper;
        s.filePath = paper.file_path ?? '';
        s.fileName = paper.file_name ?? '';
      }
      const extension = fileExtension(s.fileName);
      if (!extension) throw new Error('无法识别文件扩展名');
      if (extension === 'pdf') {
        s.documentType = 'pdf';
        s.loading = false;
        s.pdfLoading = true;
        this.preparePdfUrl(query);
        await this.fetchPdf(ticket);
      } else if (extension === 'docx' || extension === 'doc') {
        s.documentType = 'docx';
        s.loading = false;
        await this.loadDocx(ticket);
      } else {
        s.documentType = 'unsupported';
        s.loading = false;
      }
    } catch (error) {
      if (!ticket.current) return;
      console.error('加载文档失败:', error);
      s.loading = false;
      s.error = true;
      s.errorMessage = messageOf(error) || '文档加载失败，请稍后重试';
    }
  }

  private preparePdfUrl(query: ViewerQuery): void {
    const s = this.state;
    const urls = pdfUrls(this.props, query, s.paperInfo);
    if (!s.documentUrl) {
      s.documentUrl = urls.staticUrl || urls.fileViewUrl;
      s.pdfFallbackUrl =
        urls.fileViewUrl && urls.fileViewUrl !== s.documentUrl ? urls.fileViewUrl : '';
    }
    if (!s.documentUrl) throw new Error('PDF预览需要文件URL或试卷ID');
  }

  /** Fetches the PDF bytes; the fallback URL is tried once, after an error status only. */
  async fetchPdf(ticket: Ticket = this.latest.next()): Promise<void> {
    const s = this.state;
    s.pdfLoading = true;
    s.pdfError = false;
    s.pdfErrorMessage = '';
    s.pdfSource = null;
    try {
      let bytes: Uint8Array | null = null;
      while (bytes === null) {
        try {
          bytes = await fetchPdfBytes(s.documentUrl, this.deps.fetch);
        } catch (error) {
          if (!(error instanceof HttpStatusError) || !s.pdfFallbackUrl || !ticket.current) {
            throw error;
          }
          s.documentUrl = s.pdfFallbackUrl;
          s.pdfFallbackUrl = '';
        }
      }
      if (!ticket.current) return;
      s.pdfSource = bytes;
      s.pdfLoading = false;
      s.loading = false;
    } catch (error) {
      if (!ticket.current) return;
      console.error('加载PDF文档错误:', error);
      s.pdfLoading = false;
      s.loading = false;
      s.pdfError = true;
      s.pdfErrorMessage = messageOf(error) || 'PDF文档加载失败';
    }
  }

  /** Fetches, checks and renders a DOCX file into the sheet; a DOC file is refused unread. */
  async loadDocx(ticket: Ticket = this.latest.next()): Promise<void> {
    const s = this.state;
    this.releaseSheet();
    s.docxLoading = true;
    s.docxError = false;
    s.docxErrorMessage = '';
    let staging: HTMLElement | null = null;
    try {
      const query = this.query();
      s.documentUrl = resolveDocxUrl({
        initialUrl: this.props.initialUrl,
        initialFilePath: this.props.initialFilePath,
        initialFileName: this.props.initialFileName,
        documentUrl: s.documentUrl,
        query,
        filePath: s.filePath,
        fileName: s.fileName,
      });
      if (this.extension === 'doc') throw new Error(DOC_REFUSAL);
      const bytes = await fetchDocxBytes(s.documentUrl, this.deps.fetch);
      if (!ticket.current) return;
      const blob = new Blob([bytes as BlobPart], { type: DOCX_MIME });
      s.docxLoading = false;
      const sheet = await this.deps.waitForSheet();
      if (!ticket.current) return;
      if (!sheet) throw new Error('DOM容器渲染失败，请刷新页面重试');
      // Rendered aside and moved in whole, so two overlapping loads never mix in the sheet.
      staging = document.createElement('div');
      try {
        await this.deps.renderDocx(blob, staging);
      } catch (error) {
        throw new Error(`文档渲染失败: ${messageOf(error)}`);
      }
      if (!ticket.current) {
        revokeAll(objectUrlsIn(staging));
        return;
      }
      this.releaseSheet();
      this.sheetUrls = objectUrlsIn(staging);
      sheet.replaceChildren(...Array.from(staging.childNodes));
      this.deps.toasts.success('DOCX文档加载完成');
    } catch (error) {
      // What a failed rendering made before it failed is never shown.
      if (staging) revokeAll(objectUrlsIn(staging));
      if (!ticket.current) return;
      console.error('加载DOCX文档错误:', error);
      s.docxError = true;
      s.docxLoading = false;
      s.docxErrorMessage = mapDocxError(messageOf(error), this.extension);
      this.deps.toasts.error(`文档加载失败: ${s.docxErrorMessage}`);
    }
  }

  /** The PDF component could not open or draw the fetched bytes. */
  pdfRenderFailed(error: unknown): void {
    console.error('PDF渲染失败:', error);
    this.state.pdfError = true;
    this.state.pdfErrorMessage = messageOf(error) || 'PDF文档加载失败';
  }

  /** The reload after a successful charge: the current type's own load, else all of it. */
  reloadByType(): Promise<void> {
    if (this.state.documentType === 'pdf') return this.fetchPdf();
    if (this.state.documentType === 'docx') return this.loadDocx();
    return this.loadDocument();
  }

  goBack(): void {
    if (this.props.embedded) this.deps.emitClose();
    else this.deps.back();
  }

  /** Gives back the pictures of the sheet shown so far: the viewer closes or shows another. */
  private releaseSheet(): void {
    revokeAll(this.sheetUrls);
    this.sheetUrls = [];
  }

  dispose(): void {
    this.latest.dispose();
    this.releaseSheet();
  }
}

function revokeAll(urls: string[]): void {
  for (const url of urls) URL.revokeObjectURL(url);
}

/** Waits for an element: after the next render, up to `checks` looks `intervalMs` apart. */
export async function waitForElement(
  find: () => HTMLElement | null | undefined,
  afterRender: () => Promise<void>,
  checks = SHEET_CHECKS,
  intervalMs = SHEET_CHECK_MS,
): Promise<HTMLElement | null> {
  await afterRender();
  for (let i = 0; i < checks; i++) {
    const element = find();
    if (element) return element;
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
  return null;
}
