// The one download list of the client, shared by the title bar's panel and the catalogue.
import { saveBlob } from '@/core/api';
import { elementToasts } from '@/core/toast';
import { DownloadManager, hostDownloads, type PaperFile } from '@/services/downloads';
import { pointApi } from '@/services/vip';

let center: DownloadManager | null = null;

/** A paid download started from the panel: the points check, then one download point. The
 *  paper service loads with the catalogue, so the shell does not carry it. */
async function chargeDownload(paper: PaperFile): Promise<boolean> {
  const { paperApi } = await import('@/services/paper');
  const permission = await paperApi.checkPointsPermission('download');
  if (!permission.allowed) return false; // the check has shown why
  const charged = await pointApi.consumePoints('download', 1, '下载试卷', paper.id ?? '');
  if (!charged.success) {
    elementToasts.error(`下载试卷失败: ${charged.message || '未知错误'}`);
    return false;
  }
  return true;
}

let counter = 0;

export function useDownloads(): DownloadManager {
  center ??= new DownloadManager({
    fetchFile: (url, signal) => fetch(url, { signal }),
    handOver: (blob, fileName, announce) => saveBlob(blob, fileName, announce),
    host: hostDownloads(),
    storage: localStorage,
    now: () => Date.now(),
    toasts: elementToasts,
    chargeDownload,
    newEntry: () =>
      `d${Date.now().toString(36)}${(++counter).toString(36)}${Math.random().toString(36).slice(2, 8)}`,
  });
  return center;
}
