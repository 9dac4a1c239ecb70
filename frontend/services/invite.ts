// Binding a friend's invitation code, shared by the new-user prompt after sign-in and the
// profile page's button.
import { apiPost } from '@/core/api';
import AuthService, { type UserInfo } from '@/core/auth';
import type { Toasts } from '@/core/toast';
import { useUserStore } from '@/core/userStore';

/** Exactly six digits; the prompt boxes refuse anything else, blanks included. */
export const INVITE_CODE_PATTERN = /^\d{6}$/;
export const INVITE_CODE_ERROR = '请填写6位数字邀请码';
export const INVITE_CODE_PLACEHOLDER = '请输入6位好友邀请码';

/**
 * Sends the code and, on success, brings the shared user record up to date before the
 * success toast. `takeReplyRecord` first stores the record /invite/apply answers with,
 * so the store is current even when the profile read that follows fails.
 */
export async function applyInviteCode(
  value: string,
  toasts: Pick<Toasts, 'success' | 'error'>,
  takeReplyRecord: boolean,
): Promise<boolean> {
  const result = await apiPost<UserInfo>('/invite/apply', { invite_code: value.trim() });
  if (!result.success) {
    toasts.error(result.message || '提交邀请码失败');
    return false;
  }
  const store = useUserStore();
  if (takeReplyRecord) store.setUser((result.data ?? null) as UserInfo | null);
  try {
    const profile = await AuthService.getUserProfile();
    if (profile) store.setUser(profile);
  } catch {
    // The binding succeeded; a stale record is refreshed by the user card's next tick.
  }
  toasts.success('邀请奖励已领取');
  return true;
}
