// The signed-in session: token and user record in local storage, their expiry, logout,
// and the profile and QR-code reads. The token itself is never written to the console.
import { apiPost, setUnauthorizedHandler } from './api';
import { getApiUrl, getConfig } from './config';
import { takePageStart } from './pageStart';
import { STORAGE_KEYS, readStoredToken } from './storageKeys';

export interface UserInfo {
  id: number | string;
  nickname?: string;
  avatar?: string;
  phone?: string;
  created_at?: string;
  invite_code?: string;
  friend_invite_id?: string | null;
  [field: string]: unknown;
}

export interface JwtPayload {
  exp?: number;
  [claim: string]: unknown;
}

export interface UserQRCodes {
  qrcode_browse: string;
  qrcode_download: string;
}

export interface LoginData {
  token: string;
  user: UserInfo;
  [field: string]: unknown;
}

export interface RefreshData {
  token?: string;
  user?: UserInfo;
  [field: string]: unknown;
}

/** How a logout reaches the router; the application shell registers it. */
export type Navigate = (path: string) => unknown;

const EXPIRY_WINDOW_SECONDS = 5 * 60;

function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function isAuthFailure(error: unknown): boolean {
  const text = messageOf(error);
  return text.includes('401') || text.includes('认证失败');
}

function isEmptyRecord(value: unknown): boolean {
  if (value === null || value === undefined || value === '') return true;
  return typeof value === 'object' && Object.keys(value as object).length === 0;
}

async function bodyText(response: Response): Promise<string> {
  try {
    return await response.text();
  } catch {
    return '';
  }
}

export class AuthServiceImpl {
  private navigate: Navigate | null = null;

  constructor() {
    setUnauthorizedHandler((reason) => this.forceLogout(reason));
  }

  /** Registers the in-page navigation used to bring the user to /login. */
  setNavigator(navigate: Navigate | null): void {
    this.navigate = navigate;
  }

  getAuthToken(): string | null {
    return readStoredToken();
  }

  getUserId(): string | null {
    return localStorage.getItem(STORAGE_KEYS.USER_ID);
  }

  /** The stored user record; raises when the stored text is not JSON. */
  getUserInfo(): UserInfo | null {
    const text = localStorage.getItem(STORAGE_KEYS.USER_INFO);
    return text ? (JSON.parse(text) as UserInfo) : null;
  }

  isDevEnvironment(): boolean {
    try {
      const { ENV } = getConfig();
      if (ENV) return ENV.toLowerCase() === 'development';
    } catch {
      // fall through to the page location
    }
    if (typeof window !== 'undefined' && window.location) {
      const host = window.location.hostname;
      return host === 'localhost' || host === '127.0.0.1';
    }
    return false;
  }

  isLoggedIn(): boolean {
    const token = this.getAuthToken();
    if (!token) return false;
    const payload = this.parseJWTPayload(token);
    const exp = payload?.exp;
    if (typeof exp === 'number' && exp !== 0 && exp < nowSeconds()) {
      console.warn('JWT token已过期');
      this.forceLogout('Token已过期');
      return false;
    }
    return true;
  }

  parseJWTPayload(token: string): JwtPayload | null {
    try {
      const parts = token.split('.');
      if (parts.length !== 3) return null;
      const base64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
      const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
      return JSON.parse(atob(padded)) as JwtPayload;
    } catch (error) {
      // The error names only what failed to parse, never the token.
      console.error('JWT解析失败:', error);
      return null;
    }
  }

  isTokenExpiringSoon(): boolean {
    const token = this.getAuthToken();
    if (!token) return false;
    const exp = this.parseJWTPayload(token)?.exp;
    if (typeof exp !== 'number') return false;
    return exp - nowSeconds() < EXPIRY_WINDOW_SECONDS;
  }

  saveLoginInfo(token: string, user: UserInfo): void {
    localStorage.setItem(STORAGE_KEYS.TOKEN, token);
    localStorage.setItem(STORAGE_KEYS.USER_ID, String(user.id));
    localStorage.setItem(STORAGE_KEYS.USER_INFO, JSON.stringify(user));
  }

  async tryAutoLogin(): Promise<boolean> {
    try {
      return Boolean(this.isLoggedIn());
    } catch (error) {
      console.warn('自动登录失败:', error);
      return false;
    }
  }

  logout(redirect = false): void {
    localStorage.removeItem(STORAGE_KEYS.TOKEN);
    localStorage.removeItem(STORAGE_KEYS.USER_ID);
    localStorage.removeItem(STORAGE_KEYS.USER_INFO);
    localStorage.removeItem(STORAGE_KEYS.USER_PREFERENCES);
    localStorage.removeItem(STORAGE_KEYS.CART_ITEMS);
    if (redirect && !window.location.pathname.includes('/login')) {
      void Promise.resolve(this.navigate?.('/login')).catch(() => undefined);
    }
    console.log('用户已登出');
  }

  forceLogout(reason = '认证失败'): void {
    console.warn('强制登出: ' + reason);
    this.logout(true);
  }

  async getUserProfile(): Promise<UserInfo> {
    try {
      const token = this.getAuthToken();
      if (!token) throw new Error('未登录');
      const response = await fetch(getApiUrl('/user/profile'), {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (!response.ok) {
        if (response.status === 401) this.forceLogout('认证失败，请重新登录');
        throw new Error((await bodyText(response)) || '获取用户资料失败');
      }
      const reply = (await response.json()) as Record<string, unknown> | null;
      if (reply === null || typeof reply !== 'object')
        throw new Error('获取用户资料失败：响应为空');
      // An envelope carries the record in data; anything else is the bare record itself.
      const isEnvelope = 'code' in reply;
      if (isEnvelope && reply.code !== 0) throw new Error('获取用户资料失败');
      const profile = isEnvelope ? reply.data : reply;
      if (isEmptyRecord(profile)) throw new Error('获取用户资料失败：响应为空');
      localStorage.setItem(STORAGE_KEYS.USER_INFO, JSON.stringify(profile));
      return profile as UserInfo;
    } catch (error) {
      console.error('获取用户资料失败:', error);
      if (isAuthFailure(error)) this.forceLogout('认证失败，请重新登录');
      throw error;
    }
  }

  async getUserQRCodes(): Promise<UserQRCodes> {
    try {
      const token = this.getAuthToken();
      if (!token) throw new Error('未登录');
      const url = getApiUrl('/user/qrcodes');
      const init = { headers: { Authorization: `Bearer ${token}` } };
      const response = await (takePageStart(url, init) ?? fetch(url, init));
      if (!response.ok) {
        if (response.status === 401) this.forceLogout('认证失败，请重新登录');
        throw new Error((await bodyText(response)) || '获取用户二维码失败');
      }
      const reply = (await response.json()) as { code?: unknown; data?: Partial<UserQRCodes> };
      if (reply?.code === 0 && reply.data) {
        return {
          qrcode_browse: reply.data.qrcode_browse as string,
          qrcode_download: reply.data.qrcode_download as string,
        };
      }
      throw new Error('获取用户二维码失败：响应格式错误');
    } catch (error) {
      console.error('获取用户二维码失败:', error);
      if (isAuthFailure(error)) this.forceLogout('认证失败，请重新登录');
      throw error;
    }
  }

  async sendSmsCode(phone: string): Promise<{ success: boolean; message: string }> {
    try {
      const result = await apiPost('/auth/sms', { phone });
      if (!result.success) throw new Error(result.message || '发送验证码失败');
      return { success: true, message: '验证码已发送' };
    } catch (error) {
      console.error('发送验证码失败:', error);
      throw error;
    }
  }

  async login(phone: string, code: string): Promise<LoginData> {
    try {
      const result = await apiPost<LoginData>('/auth/login', { phone, code });
      if (!result.success || !result.data) throw new Error(result.message || '登录失败');
      this.saveLoginInfo(result.data.token, result.data.user);
      return result.data;
    } catch (error) {
      console.error('登录失败:', error);
      throw error;
    }
  }

  async refreshToken(): Promise<RefreshData> {
    try {
      const token = this.getAuthToken();
      if (!token) throw new Error('未登录');
      const result = await apiPost<RefreshData>(
        '/auth/refresh',
        {},
        { headers: { Authorization: `Bearer ${token}` } },
      );
      if (!result.success || !result.data) throw new Error(result.message || '刷新token失败');
      const data = result.data;
      if (data.token) localStorage.setItem(STORAGE_KEYS.TOKEN, data.token);
      if (data.user) localStorage.setItem(STORAGE_KEYS.USER_INFO, JSON.stringify(data.user));
      console.log('Token刷新成功');
      return data;
    } catch (error) {
      console.error('刷新token失败:', error);
      if (isAuthFailure(error)) this.forceLogout('Token刷新失败，需要重新登录');
      else this.logout();
      throw error;
    }
  }

  async autoRefreshToken(): Promise<boolean> {
    try {
      if (this.isLoggedIn() && this.isTokenExpiringSoon()) {
        console.log('Token即将过期，尝试自动刷新...');
        await this.refreshToken();
        return true;
      }
      return false;
    } catch (error) {
      console.error('自动刷新token失败:', error);
      return false;
    }
  }

  async updateUserProfile(data: Partial<UserInfo>): Promise<UserInfo> {
    try {
      const token = this.getAuthToken();
      if (!token) throw new Error('未登录');
      const result = await apiPost<UserInfo>('/auth/profile/update', data, {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (!result.success) {
        if (result.code === 401) this.forceLogout('认证失败，请重新登录');
        throw new Error(result.message || '更新用户资料失败');
      }
      localStorage.setItem(STORAGE_KEYS.USER_INFO, JSON.stringify(result.data));
      return result.data as UserInfo;
    } catch (error) {
      console.error('更新用户资料失败:', error);
      if (isAuthFailure(error)) this.forceLogout('认证失败，请重新登录');
      throw error;
    }
  }
}

export const AuthService = new AuthServiceImpl();
export default AuthService;
