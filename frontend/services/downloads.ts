// Paper downloads as the user follows them: the panel's list (this session's and the recent
// ones, newest first, kept in local storage), the progress of the page's own file request, the
// free retry of a paid download that saved nothing, and what the host reports about the files
// it saved. The page names a download by its entry; only the host knows paths it may open.
import { computed, reactive, ref } from 'vue';
import { getStaticUrl } from '@/core/config';
import { readWithProgress, SpeedMeter } from '@/core/progressReader';
import type { Toasts } from '@/core/toast';

export type DownloadState = 'running' | 'done' | 'failed' | 'cancelled';

export interface PaperFile {
  id: string | number;
  name: string;
  fileName: string;
  filePath: string;
}

export interface DownloadEntry extends PaperFile {
  /** The entry's name towards the host. */
  entry: string;
  state: DownloadState;
  received: number;
  total: number | null;
  /** Bytes per second while the file request runs. */
  speed: number;
  /** Handed over; the host is saving it. */
  saving: boolean;
  reason: string;
  savedName: string;
  savedFolder: string;
  savedPath: string;
  size: number;
  startedAt: number;
  /** When the point that paid for this download was charged; null when none was. */
  chargedAt: number | null;
  /** The host saved the file and answers for it: it may be opened and shown. */
  hostSaved: boolean;
  fileMissing: boolean;
}

export const DOWNLOADS_KEY = 'lumora_downloads';
export const MAX_DOWNLOADS = 100;

/** The same calendar day, in the user's own time zone. */
export function sameDay(a: number, b: number): boolean {
  const x = new Date(a);
  const y = new Date(b);
  return (
    x.getFullYear() === y.getFullYear() &&
    x.getMonth() === y.getMonth() &&
    x.getDate() === y.getDate()
  );
}

/** A download whose point was charged but which saved nothing may be tried again for the rest
 *  of that day without a second charge. */
export function canRetryFree(entry: DownloadEntry, now: number): boolean {
  return (
    (entry.state === 'failed' || entry.state === 'cancelled') &&
    entry.chargedAt !== null &&
    sameDay(entry.chargedAt, now)
  );
}

/** What the host offers where it saves the downloads itself (the desktop window). */
export interface HostDownloads {
  expect(entry: string, url: string): void;
  open(entry: string): void;
  show(entry: string): void;
  forget(entry: string): void;
  list(): void;
  on(event: string, callback: (payload: unknown) => void): () => void;
}

interface RuntimeDownloads {
  DownloadExpect(entry: string, url: string): void;
  DownloadOpen(entry: string): void;
  DownloadShow(entry: string): void;
  DownloadForget(entry: string): void;
  DownloadList(): void;
  EventsOn(event: string, callback: (payload: unknown) => void): () => void;
}

/** The host's download operations, or null in a browser, which saves files itself. */
export function hostDownloads(): HostDownloads | null {
  const runtime = (window as unknown as { runtime?: Partial<RuntimeDownloads> }).runtime;
  if (!runtime?.DownloadExpect || !runtime.EventsOn) return null;
  const r = runtime as RuntimeDownloads;
  return {
    expect: (entry, url) => r.DownloadExpect(entry, url),
    open: (entry) => r.DownloadOpen(entry),
    show: (entry) => r.DownloadShow(entry),
    forget: (entry) => r.DownloadForget(entry),
    list: () => r.DownloadList(),
    on: (event, callback) => r.EventsOn(event, callback),
  };
}

export interface DownloadDeps {
  /** A plain GET of a stored file: no token, no time-out, abortable. */
  fetchFile(url: string, signal: AbortSignal): Promise<Response>;
  /** Hands bytes to the web view as a download; `announce` hears the object URL before the
   *  hand-over. Returns the function that releases the URL. */
  handOver(blob: Blob, fileName: string, announce: (url: string) => void): () => void;
  host: HostDownloads | null;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  now(): number;
  toasts: Toasts;
  /** The points check and one charged download point, for a download that must pay. */
  chargeDownload(paper: PaperFile): Promise<boolean>;
  newEntry(): string;
}

interface HostEvent {
  entry?: string;
  state?: string;
  name?: string;
  folder?: string;
  path?: string;
  size?: number;
  reason?: string;
}

interface HostListItem {
  entry?: string;
  exists?: boolean;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

const SAVED_LIMIT_MS = 60_000;

export class DownloadManager {
  readonly entries = reactive<DownloadEntry[]>([]);
  /** The latest completion, for the panel's live region. */
  readonly announcement = ref('');
  readonly runningCount = computed(() => this.entries.filter((e) => e.state === 'running').length);
  private readonly controllers = new Map<string, AbortController>();
  private readonly releases = new Map<string, () => void>();
  /** Hand-overs per entry, so a late timer of an earlier attempt leaves a retry alone. */
  private readonly runs = new Map<string, number>();

  constructor(private readonly deps: DownloadDeps) {
    this.load();
    const host = deps.host;
    if (host) {
      host.on('download', (payload) => this.hostEvent(payload as HostEvent));
      host.on('downloads', (payload) => this.hostList(payload as HostListItem[]));
      host.list();
    }
  }

  /** Open and show are the host's; a browser keeps them to itself. */
  get canOpenFiles(): boolean {
    return this.deps.host !== null;
  }

  /**
   * A download whose point was charged at `chargedAt`: fetches the file with progress and hands
   * it over. Resolves 'handed' or 'cancelled'; rejects with the failure, which the entry keeps.
   */
  start(paper: PaperFile, chargedAt: number): Promise<'handed' | 'cancelled'> {
    const entry: DownloadEntry = {
      ...paper,
      entry: this.deps.newEntry(),
      state: 'running',
      received: 0,
      total: null,
      speed: 0,
      saving: false,
      reason: '',
      savedName: '',
      savedFolder: '',
      savedPath: '',
      size: 0,
      startedAt: this.deps.now(),
      chargedAt,
      hostSaved: false,
      fileMissing: false,
    };
    this.entries.unshift(entry);
    for (const dropped of this.entries.splice(MAX_DOWNLOADS)) this.deps.host?.forget(dropped.entry);
    return this.run(this.entries[0]);
  }

  cancel(entryName: string): void {
    this.controllers.get(entryName)?.abort();
  }

  /** 重试: free on the day of the charge, charged again on a later day. */
  async retry(entryName: string): Promise<void> {
    const entry = this.find(entryName);
    if (!entry || (entry.state !== 'failed' && entry.state !== 'cancelled')) return;
    if (!canRetryFree(entry, this.deps.now())) {
      if (!(await this.deps.chargeDownload(entry))) return;
      entry.chargedAt = this.deps.now();
    }
    await this.runWithToasts(entry);
  }

  /** 重新下载 of a file deleted since: a new download, checked and charged as any other. */
  async redownload(entryName: string): Promise<void> {
    const entry = this.find(entryName);
    if (!entry) return;
    const paper: PaperFile = {
      id: entry.id,
      name: entry.name,
      fileName: entry.fileName,
      filePath: entry.filePath,
    };
    if (!(await this.deps.chargeDownload(paper))) return;
    const next = this.start(paper, this.deps.now());
    await this.withToasts(this.entries[0], next);
  }

  open(entryName: string): void {
    const entry = this.find(entryName);
    if (entry?.hostSaved && !entry.fileMissing) this.deps.host?.open(entry.entry);
  }

  show(entryName: string): void {
    const entry = this.find(entryName);
    if (entry?.hostSaved && !entry.fileMissing) this.deps.host?.show(entry.entry);
  }

  /** 清除记录: the entry leaves the list (the file stays where it is). */
  remove(entryName: string): void {
    const index = this.entries.findIndex((e) => e.entry === entryName);
    if (index < 0 || this.entries[index].state === 'running') return;
    this.entries.splice(index, 1);
    this.deps.host?.forget(entryName);
    this.save();
  }

  private find(entryName: string): DownloadEntry | undefined {
    return this.entries.find((e) => e.entry === entryName);
  }

  private async runWithToasts(entry: DownloadEntry): Promise<void> {
    await this.withToasts(entry, this.run(entry));
  }

  private async withToasts(entry: DownloadEntry, run: Promise<'handed' | 'cancelled'>) {
    try {
      if ((await run) === 'handed' && !this.deps.host) {
        this.deps.toasts.success(`试卷 ${entry.name} 下载开始`);
      }
    } catch (error) {
      console.error('下载试卷错误:', error);
      this.deps.toasts.error(`下载试卷失败: ${errorText(error) || '未知错误'}`);
    }
  }

  private async run(entry: DownloadEntry): Promise<'handed' | 'cancelled'> {
    const controller = new AbortController();
    this.controllers.set(entry.entry, controller);
    Object.assign(entry, {
      state: 'running',
      received: 0,
      total: null,
      speed: 0,
      saving: false,
      reason: '',
      fileMissing: false,
    });
    this.save();
    try {
      const response = await this.deps
        .fetchFile(getStaticUrl(entry.filePath, entry.fileName), controller.signal)
        .catch((error: unknown) => {
          // fetch says only "Failed to fetch" when the connection is lost.
          throw error instanceof TypeError ? new Error('网络连接失败') : error;
        });
      if (!response.ok) throw new Error(`下载失败: ${response.status}`);
      const meter = new SpeedMeter();
      const blob = await readWithProgress(response, ({ received, total }) => {
        entry.received = received;
        entry.total = total;
        entry.speed = meter.sample(this.deps.now(), received);
      });
      if (controller.signal.aborted) throw new DOMException('aborted', 'AbortError');
      const host = this.deps.host;
      const release = this.deps.handOver(blob, entry.fileName, (url) =>
        host?.expect(entry.entry, url),
      );
      entry.speed = 0;
      if (host) {
        // The object URL stays until the host has read it.
        entry.saving = true;
        this.releases.set(entry.entry, release);
        const run = (this.runs.get(entry.entry) ?? 0) + 1;
        this.runs.set(entry.entry, run);
        setTimeout(() => {
          if (this.runs.get(entry.entry) === run) this.savingTimedOut(entry);
        }, SAVED_LIMIT_MS);
      } else {
        release();
        entry.state = 'done';
        entry.size = blob.size;
        entry.savedName = entry.fileName;
        this.announcement.value = `试卷 ${entry.name} 下载完成`;
      }
      this.save();
      return 'handed';
    } catch (error) {
      if (controller.signal.aborted) {
        entry.state = 'cancelled';
        entry.speed = 0;
        this.save();
        return 'cancelled';
      }
      entry.state = 'failed';
      entry.speed = 0;
      entry.reason = errorText(error) || '未知错误';
      this.save();
      throw error;
    } finally {
      this.controllers.delete(entry.entry);
    }
  }

  /** A host that never says how the saving went: the entry must not stay running. */
  private savingTimedOut(entry: DownloadEntry): void {
    this.release(entry.entry);
    if (entry.state !== 'running' || !entry.saving) return;
    Object.assign(entry, { state: 'failed', saving: false, reason: '未收到保存结果' });
    this.save();
  }

  private release(entryName: string): void {
    this.releases.get(entryName)?.();
    this.releases.delete(entryName);
  }

  private hostEvent(event: HostEvent): void {
    const entry = event?.entry ? this.find(event.entry) : undefined;
    if (!entry) return;
    switch (event.state) {
      case 'saved':
        this.release(entry.entry);
        Object.assign(entry, {
          state: 'done',
          saving: false,
          hostSaved: true,
          fileMissing: false,
          savedName: String(event.name ?? entry.fileName),
          savedFolder: String(event.folder ?? ''),
          savedPath: String(event.path ?? ''),
          size: Number(event.size ?? entry.received),
        });
        {
          const where = entry.savedFolder
            ? `${entry.savedFolder}/${entry.savedName}`
            : entry.savedName;
          this.announcement.value = `试卷 ${entry.name} 已保存到 ${where}`;
          this.deps.toasts.success(`已保存到 ${where}`);
        }
        break;
      case 'failed':
        this.release(entry.entry);
        Object.assign(entry, {
          state: 'failed',
          saving: false,
          reason: `保存失败: ${event.reason || '未知错误'}`,
        });
        this.deps.toasts.error(`下载试卷失败: ${entry.reason}`);
        break;
      case 'missing':
        entry.fileMissing = true;
        this.deps.toasts.warning(`文件 ${entry.savedName} 已被删除`);
        break;
      case 'refused':
        entry.hostSaved = false;
        this.deps.toasts.error('只能打开本程序保存的文件');
        break;
      case 'open-failed':
        this.deps.toasts.error('没有可以打开此文件的程序');
        break;
      case 'show-failed':
        this.deps.toasts.error('无法打开文件所在的文件夹');
        break;
      default:
        return;
    }
    this.save();
  }

  /** The host's saved files at start-up: which of ours it still answers for, and which of
   *  those have been deleted since. */
  private hostList(list: HostListItem[]): void {
    if (!Array.isArray(list)) return;
    const known = new Map(list.map((item) => [item.entry, item.exists === true]));
    for (const entry of this.entries) {
      if (entry.state !== 'done' || !entry.hostSaved) continue;
      if (!known.has(entry.entry)) entry.hostSaved = false;
      else entry.fileMissing = !known.get(entry.entry);
    }
    this.save();
  }

  private load(): void {
    let stored: unknown;
    try {
      this.stored = this.deps.storage.getItem(DOWNLOADS_KEY) ?? '[]';
      stored = JSON.parse(this.stored);
    } catch {
      stored = [];
    }
    if (!Array.isArray(stored)) return;
    for (const item of stored.slice(0, MAX_DOWNLOADS)) {
      if (!item || typeof item.entry !== 'string' || typeof item.name !== 'string') continue;
      const entry = item as DownloadEntry;
      // A download that was running when the program ended saved nothing.
      if (entry.state === 'running') {
        entry.state = 'failed';
        entry.reason = '下载被中断';
      }
      this.entries.push({ ...entry, speed: 0, saving: false });
    }
  }

  /** What the storage holds under the key, as last read or written. */
  private stored: string | null = null;

  private save(): void {
    const kept = this.entries.slice(0, MAX_DOWNLOADS).map((e) => ({
      entry: e.entry,
      id: e.id,
      name: e.name,
      fileName: e.fileName,
      filePath: e.filePath,
      state: e.state,
      received: e.received,
      total: e.total,
      reason: e.reason,
      savedName: e.savedName,
      savedFolder: e.savedFolder,
      savedPath: e.savedPath,
      size: e.size,
      startedAt: e.startedAt,
      chargedAt: e.chargedAt,
      hostSaved: e.hostSaved,
      fileMissing: e.fileMissing,
    }));
    const text = JSON.stringify(kept);
    // Nothing written when nothing changed: on a start with no downloads, the list stays out
    // of the profile, which is then not opened for the next start's first paint.
    if (text === this.stored) return;
    try {
      this.deps.storage.setItem(DOWNLOADS_KEY, text);
      this.stored = text;
    } catch (error) {
      console.warn('下载记录保存失败:', error);
    }
  }
}
