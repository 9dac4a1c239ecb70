// The three WeChat sign-in calls. They carry no bearer token and no time-out: the login
// view bounds the whole wait with its own 10-minute session expiry.
import type { UserInfo } from '@/core/auth';
import { getApiUrl } from '@/core/config';

export interface WechatQrSession {
  qr_code_url: string;
  state: string;
}

export interface WechatStatus {
  status?: unknown;
  token?: string;
  user?: UserInfo;
  IsNewUser?: unknown;
}

export interface WechatLogin {
  token: string;
  user: UserInfo;
  isNewUser: boolean;
}

interface Envelope<T> {
  code?: unknown;
  msg?: unknown;
  data?: T;
  IsNewUser?: unknown;
}

function msgOf(reply: Envelope<unknown> | null | undefined): string {
  return (typeof reply?.msg === 'string' && reply.msg) || '';
}

export const wechatAuthApi = {
  /** A new QR session; raises with a text ready for the toast. */
  async getQrSession(): Promise<WechatQrSession> {
    const response = await fetch(getApiUrl('/auth/wechat/qrcode'));
    if (!response.ok) throw new Error('获取微信授权链接失败');
    const reply = (await response.json()) as Envelope<Partial<WechatQrSession>> | null;
    const data = reply?.data;
    if (reply?.code !== 0 || !data?.qr_code_url) {
      throw new Error(msgOf(reply) || '获取微信授权链接失败');
    }
    return { qr_code_url: data.qr_code_url, state: String(data.state ?? '') };
  },

  /** The session's status, or null for an error reply; raises on network failures and
   *  unreadable bodies. */
  async getStatus(state: string): Promise<WechatStatus | null> {
    // The key is sent as a query value, whatever characters the service put in it.
    const response = await fetch(getApiUrl('/auth/wechat/status', { state }));
    if (!response.ok) return null;
    const reply = (await response.json()) as Envelope<WechatStatus> | null;
    if (reply?.code !== 0) return null;
    return reply.data ?? {};
  },

  /** Signs in with a code from the WeChat page; raises with a text ready for the toast. */
  async loginWithCode(code: string, state: string): Promise<WechatLogin> {
    const response = await fetch(getApiUrl('/auth/wechat/login'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ code, state, friend_invite_id: '' }),
    });
    if (!response.ok) throw new Error('微信登录失败');
    const reply = (await response.json()) as Envelope<{ token: string; user: UserInfo }> | null;
    // This endpoint alone reports success with 200; 0 or anything else is a failure.
    if (reply?.code !== 200 || !reply.data) throw new Error(msgOf(reply) || '微信登录失败');
    return { token: reply.data.token, user: reply.data.user, isNewUser: reply.IsNewUser === true };
  },
};
