// Opening and downloading a catalogue row: the points check before each, the one point
// charged, the viewer dialog, the confirmation for files the viewer cannot show, and the
// download-QR dialog that waits (polling) for a download point earned on the phone.
import { reactive } from 'vue';
import type { ApiResult } from '@/core/api';
import { getStaticUrl } from '@/core/config';
import type { PaperFile } from '@/services/downloads';
import { Poller } from '@/core/poller';
import type { Toasts } from '@/core/toast';
import type { PaperApi } from '@/services/paper';
import type { UserPoints } from '@/services/vip';
import { openKind, type CatalogueRow } from './catalogueRules';
import type { CatalogueController } from './catalogue';

export const DOWNLOAD_POLL_MS = 5000;

const MISSING_PATH = '无法预览该文件：缺少文件路径信息。请联系管理员检查数据完整性。';

export interface FlowDeps {
  paperApi: Pick<PaperApi, 'checkPointsPermission' | 'incrementPreviewClick' | 'downloadPaper'>;
  consumePoints: (
    type: 'browse' | 'download',
    points: number,
    description: string,
    relatedId: string | number,
  ) => Promise<ApiResult<UserPoints>>;
  getUserPointsInfo: () => Promise<ApiResult<UserPoints>>;
  /** Fetches a paid-for file (its point charged at `chargedAt`) with progress in the downloads
   *  panel and hands it to the web view; rejects when the file request fails. */
  startDownload: (paper: PaperFile, chargedAt: number) => Promise<'handed' | 'cancelled'>;
  /** The "download?" question; resolves true on confirmation. */
  confirmDownload: (message: string) => Promise<boolean>;
  navigate: (path: string) => unknown;
  toasts: Toasts;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class PaperFlows {
  readonly state = reactive({
    showDownloadQRCode: false,
    pendingDownloadFile: null as CatalogueRow | null,
    viewerDialogVisible: false,
    viewerInitialUrl: '',
    viewerInitialName: '',
    viewerInitialFilePath: '',
    viewerInitialFileName: '',
    viewerShowQRCode: false,
    viewerQRCodeType: 'browse',
    viewerKey: 0,
  });
  readonly downloadPollingTimer: Poller;

  constructor(
    private readonly catalogue: CatalogueController,
    private readonly deps: FlowDeps,
  ) {
    this.downloadPollingTimer = new Poller(() => this.pollDownloadPoints(), {
      intervalMs: DOWNLOAD_POLL_MS,
    });
  }

  dispose(): void {
    this.downloadPollingTimer.dispose();
  }

  // ---- viewer dialog -------------------------------------------------------------------

  private openViewer(url: string, name: string, showQRCode: boolean): void {
    const s = this.state;
    s.viewerInitialUrl = url;
    s.viewerInitialName = name;
    s.viewerInitialFilePath = '';
    s.viewerInitialFileName = '';
    s.viewerShowQRCode = showQRCode;
    s.viewerQRCodeType = 'browse';
    s.viewerKey += 1;
    s.viewerDialogVisible = true;
  }

  /** The viewer's back button. */
  closeViewer(): void {
    this.state.viewerDialogVisible = false;
  }

  /** The dialog has finished closing. */
  viewerClosed(): void {
    const s = this.state;
    s.viewerInitialUrl = '';
    s.viewerInitialName = '';
    s.viewerInitialFilePath = '';
    s.viewerInitialFileName = '';
    s.viewerShowQRCode = false;
    s.viewerQRCodeType = 'browse';
  }

  // ---- opening a row -------------------------------------------------------------------

  async openRow(row: CatalogueRow): Promise<void> {
    const kind = openKind(row);
    if (kind === 'folder') return this.catalogue.openFolderRow(row);
    if (kind === 'preview') return this.preview(row);
    return this.offerDownload(row);
  }

  private async preview(row: CatalogueRow): Promise<void> {
    const filePath = row.file_path;
    const fileName = row.file_name || row.name;
    const permission = await this.deps.paperApi.checkPointsPermission('view');
    if (!permission.allowed) {
      if (permission.reason === 'insufficient_points') {
        if (!this.catalogue.state.userQRCodes.qrcode_browse) await this.catalogue.loadQRCodes();
        if (!filePath || !fileName) {
          this.deps.toasts.error(MISSING_PATH);
          return;
        }
        // The viewer shows the browse QR code and charges the point itself later.
        this.openViewer(getStaticUrl(filePath, fileName), fileName, true);
      } else if (permission.needLogin) {
        this.deps.navigate('/login');
      }
      return;
    }
    if (!filePath || !fileName) {
      this.deps.toasts.error(MISSING_PATH);
      console.error('文件预览失败：缺少文件路径信息');
      return;
    }
    if (row.id !== undefined && row.id !== null && row.id !== '') {
      try {
        await this.deps.paperApi.incrementPreviewClick(row.id);
      } catch (error) {
        console.warn('预览计数更新失败:', error);
      }
    }
    try {
      const charged = await this.deps.consumePoints('browse', 1, '预览试卷', row.id ?? '');
      if (!charged.success) {
        this.deps.toasts.error(charged.message || '预览扣点失败');
        return;
      }
    } catch (error) {
      console.error('预览扣点错误:', error);
      this.deps.toasts.error('预览扣点失败');
      return;
    }
    this.openViewer(getStaticUrl(filePath, fileName), fileName, false);
  }

  private async offerDownload(row: CatalogueRow): Promise<void> {
    const asked = await this.deps.confirmDownload(`试卷 "${row.name}" 不支持在线预览，是否下载？`);
    if (!asked) return;
    try {
      const permission = await this.deps.paperApi.checkPointsPermission('download');
      if (!permission.allowed) {
        if (permission.reason === 'insufficient_points') this.openDownloadQRCode(row);
        else if (permission.needLogin) this.deps.navigate('/login');
        return;
      }
      this.deps.toasts.info(`开始下载试卷: ${row.name}`);
      if (row.id === undefined || row.id === null || row.id === '') {
        this.deps.toasts.error('下载失败：缺少ID信息');
        return;
      }
      const result = await this.deps.paperApi.downloadPaper(row.id, row.file_name || row.name);
      if (result.success) this.deps.toasts.success(`试卷 ${row.name} 下载完成`);
      else this.deps.toasts.error(`下载试卷失败: ${result.message}`);
    } catch (error) {
      console.error('下载试卷错误:', error);
      this.deps.toasts.error(`下载试卷失败: ${errorText(error)}`);
    }
  }

  // ---- the download button -------------------------------------------------------------

  async downloadSingle(row: CatalogueRow): Promise<void> {
    if (row.type === 'folder') {
      this.deps.toasts.warning('无法下载文件夹');
      return;
    }
    const permission = await this.deps.paperApi.checkPointsPermission('download');
    if (!permission.allowed) {
      if (permission.reason === 'insufficient_points') this.openDownloadQRCode(row);
      else if (permission.needLogin) this.deps.navigate('/login');
      return;
    }
    const fileName = row.file_name || row.name;
    const filePath = row.file_path;
    if (!fileName || !filePath) {
      this.deps.toasts.error(`下载失败：试卷 ${row.name} 缺少文件路径信息`);
      return;
    }
    const charged = await this.deps.consumePoints('download', 1, '下载试卷', row.id ?? '');
    if (!charged.success) {
      this.deps.toasts.error(`下载试卷失败: ${charged.message || '未知错误'}`);
      return;
    }
    try {
      const paper = { id: row.id ?? '', name: row.name, fileName, filePath };
      // Cancelled from the panel: the user knows, and nothing was handed over.
      if ((await this.deps.startDownload(paper, Date.now())) === 'cancelled') return;
      this.catalogue.countDownload(row);
      this.deps.toasts.success(`试卷 ${row.name} 下载开始`);
    } catch (error) {
      console.error('下载试卷错误:', error);
      this.deps.toasts.error(`下载试卷失败: ${errorText(error) || '未知错误'}`);
    }
  }

  // ---- download-QR dialog --------------------------------------------------------------

  openDownloadQRCode(row: CatalogueRow): void {
    if (!this.catalogue.state.userQRCodes.qrcode_download) void this.catalogue.loadQRCodes();
    this.state.pendingDownloadFile = row;
    this.state.showDownloadQRCode = true;
    if (!this.downloadPollingTimer.active) this.downloadPollingTimer.start();
  }

  /** Closed by its close mark, Escape or a click beside it. */
  downloadQRCodeClosed(): void {
    this.downloadPollingTimer.stop();
    this.state.pendingDownloadFile = null;
    this.state.showDownloadQRCode = false;
  }

  /** "无广告订阅": the package page instead. */
  subscribeInstead(): void {
    this.downloadQRCodeClosed();
    this.deps.navigate('/package');
  }

  private async pollDownloadPoints(): Promise<void> {
    try {
      const result = await this.deps.getUserPointsInfo();
      const points = Number(result.data?.download_points ?? 0);
      const row = this.state.pendingDownloadFile;
      if (!result.success || !(points > 0) || !this.state.showDownloadQRCode || !row) return;
      this.downloadPollingTimer.stop();
      this.state.showDownloadQRCode = false;
      this.state.pendingDownloadFile = null;
      await this.downloadSingle(row);
      this.deps.toasts.success('点数充足，正在为您开始下载');
    } catch (error) {
      console.warn('下载点数轮询失败:', error);
    }
  }
}
