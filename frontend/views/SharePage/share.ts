// The share page's text, reward and clipboard copy, apart from the component.
import { ref } from 'vue';
import type { ApiResult } from '@/core/api';
import type { UserInfo } from '@/core/auth';
import { LINKS } from '@/core/config';
import type { Toasts } from '@/core/toast';
import type { DailyMaxLimits } from '@/services/vip';

export const NO_INVITE_CODE = 'xxxxxx';

export function inviteCodeOf(user: UserInfo | null | undefined): string {
  return user?.invite_code || NO_INVITE_CODE;
}

export function buildShareText(inviteCode: string, websiteUrl: string = LINKS.WEBSITE_URL): string {
  return (
    '给你推荐个教辅软件，初中全科同步练习，名校试卷都可以免费下载。用电脑打开这个网站' +
    websiteUrl +
    '，下载客户端安装就可以了。注册的时候填写邀请码' +
    inviteCode +
    '，有赠送下载劵。'
  );
}

export interface ShareReward {
  preview: number;
  download: number;
}

/** The reward of a successful limits answer that names one; otherwise the previous one. */
export function rewardFrom(
  result: ApiResult<DailyMaxLimits> | null | undefined,
  previous: ShareReward,
): ShareReward {
  const sharer = result?.success ? result.data?.share?.sharer : undefined;
  if (!sharer) return previous;
  return { preview: sharer.preview_points ?? 0, download: sharer.download_points ?? 0 };
}

/** Writes the text to the clipboard, through a temporary text area where the web view
 *  has no asynchronous clipboard. Rejects when the text did not get there. */
export async function writeClipboard(text: string): Promise<void> {
  if (navigator.clipboard && typeof navigator.clipboard.writeText === 'function') {
    await navigator.clipboard.writeText(text);
    return;
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  try {
    area.select();
    // A refused copy command returns false: that is a failure, not a copy.
    if (!document.execCommand('copy')) throw new Error('copy command refused');
  } finally {
    area.remove();
  }
}

/** One copy at a time: a press while a copy runs does nothing. */
export class ShareCopier {
  readonly copying = ref(false);

  constructor(
    private readonly toasts: Pick<Toasts, 'success' | 'error'>,
    private readonly write: (text: string) => Promise<void> = writeClipboard,
  ) {}

  async copyToClipboard(text: string, successMessage: string): Promise<void> {
    if (this.copying.value) return;
    this.copying.value = true;
    try {
      await this.write(text);
      this.toasts.success(successMessage);
    } catch {
      this.toasts.error('复制失败，请手动复制');
    } finally {
      this.copying.value = false;
    }
  }
}
