// What the downloads panel shows for an entry, apart from the component.
import type { DownloadEntry } from '@/services/downloads';

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}

/** The state line: 下载中, 已完成, 文件已删除, 失败 with its reason, 已取消. */
export function stateText(entry: DownloadEntry): string {
  switch (entry.state) {
    case 'running':
      return entry.saving ? '正在保存' : '下载中';
    case 'done':
      return entry.fileMissing ? '文件已删除' : '已完成';
    case 'failed':
      return `失败：${entry.reason || '未知错误'}`;
    case 'cancelled':
      return '已取消';
  }
}

/** Received / total and speed while the file request runs. */
export function progressText(entry: DownloadEntry): string {
  const total = entry.total === null ? '未知大小' : formatBytes(entry.total);
  const speed = entry.speed > 0 ? ` · ${formatBytes(Math.round(entry.speed))}/s` : '';
  return `${formatBytes(entry.received)} / ${total}${speed}`;
}

/** Percentage for the bar; null while the total is unknown (the bar is indeterminate). */
export function percent(entry: DownloadEntry): number | null {
  if (entry.total === null || entry.total <= 0) return null;
  return Math.min(100, Math.floor((entry.received / entry.total) * 100));
}

/** The button's accessible name, which says how many downloads run. */
export function buttonLabel(running: number): string {
  return running > 0 ? `下载列表，${running} 个下载进行中` : '下载列表';
}

export function isPdf(entry: Pick<DownloadEntry, 'fileName'>): boolean {
  return entry.fileName.toLowerCase().endsWith('.pdf');
}
