// The WeChat QR sign-in as a small state machine, apart from the component so it can be
// driven with fake timers. The view owns every timer it starts: the status poll and the
// expiry of the current QR session, and the redirect after sign-in. All of them stop when
// the view goes away.
import { reactive } from 'vue';
import AuthService, { type UserInfo } from '../../core/auth';
import { HTTP, LINKS, getApiUrl } from '../../core/config';
import { useUserStore } from '../../core/userStore';
import { applyInviteCode } from '../../services/invite';

export type LoginStatus = 'waiting' | 'scanning' | 'success' | 'expired' | 'error';

export const POLL_INTERVAL_MS = 3000;
export const SESSION_EXPIRY_MS = 600000;
export const REDIRECT_DELAY_MS = 1500;
export const POPUP_FEATURES = 'noopener,noreferrer,width=300,height=400,top=400,left=900';

export interface LoginUi {
  success(message: string): void;
  warning(message: string): void;
  error(message: string): void;
  /** Resolves with the entered code, or rejects when the box is cancelled or closed. */
  promptInviteCode(): Promise<string>;
}

export interface LoginDeps {
  ui: LoginUi;
  navigate(path: string): unknown;
  openWindow(url: string, target: string, features: string): unknown;
  /** Origin of the page the view runs in. */
  pageOrigin(): string;
}

interface QrSession {
  state: string;
}

interface Envelope<T> {
  code?: unknown;
  msg?: unknown;
  data?: T;
  IsNewUser?: unknown;
}

interface StatusData {
  status?: unknown;
  token?: string;
  user?: UserInfo;
  IsNewUser?: unknown;
}

export interface LoginState {
  status: LoginStatus;
  errorText: string;
  loading: boolean;
  session: QrSession | null;
  invitePromptShown: boolean;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function originOf(url: string): string | null {
  try {
    const origin = new URL(url).origin;
    return origin === 'null' ? null : origin;
  } catch {
    return null;
  }
}

/** The origins whose window messages may sign the user in. An opaque origin ("null",
 *  e.g. a sandboxed frame or a data: page) never qualifies. */
export function acceptedOrigins(pageOrigin: string): Set<string> {
  const origins = new Set<string>();
  for (const origin of [pageOrigin, originOf(HTTP.BASE_URL), originOf(LINKS.WECHAT_ORIGIN)]) {
    if (origin && origin !== 'null') origins.add(origin);
  }
  return origins;
}

const ACTIVE: readonly LoginStatus[] = ['waiting', 'scanning'];

export class WechatLoginFlow {
  readonly state: LoginState = reactive({
    status: 'waiting',
    errorText: '',
    loading: false,
    session: null,
    invitePromptShown: false,
  });

  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private expiryTimer: ReturnType<typeof setTimeout> | null = null;
  private redirectTimer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;
  /** The current QR session as created (the state holds a reactive copy). */
  private current: QrSession | null = null;
  private readonly onMessage = (event: MessageEvent) => this.handleMessage(event);

  constructor(private readonly deps: LoginDeps) {}

  /** Called when the view is created. */
  attach(): void {
    window.addEventListener('message', this.onMessage);
    if (AuthService.isDevEnvironment()) console.log('检测到开发环境，显示快速登录选项');
  }

  /** Called when the view is left: no timer, listener or late reply outlives it. */
  dispose(): void {
    this.disposed = true;
    this.stopTimers();
    if (this.redirectTimer !== null) clearTimeout(this.redirectTimer);
    this.redirectTimer = null;
    this.current = null;
    this.state.session = null;
    window.removeEventListener('message', this.onMessage);
  }

  private isActive(): boolean {
    return ACTIVE.includes(this.state.status);
  }

  private stopPolling(): void {
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  stopTimers(): void {
    this.stopPolling();
    if (this.expiryTimer !== null) clearTimeout(this.expiryTimer);
    this.expiryTimer = null;
  }

  /** The "微信登录" and "重新登录" buttons. */
  async startLogin(): Promise<void> {
    this.state.loading = true;
    try {
      const response = await fetch(getApiUrl('/auth/wechat/qrcode'));
      if (!response.ok) throw new Error('获取微信授权链接失败');
      const reply = (await response.json()) as Envelope<{ qr_code_url?: string; state?: string }>;
      const data = reply?.data;
      if (reply?.code !== 0 || !data?.qr_code_url) {
        throw new Error((typeof reply?.msg === 'string' && reply.msg) || '获取微信授权链接失败');
      }
      if (this.disposed) return;
      const session: QrSession = { state: String(data.state ?? '') };
      this.current = session;
      this.state.session = session;
      this.state.status = 'waiting';
      this.stopTimers();
      this.deps.openWindow(data.qr_code_url, '_blank', POPUP_FEATURES);
      this.startTimers(session);
    } catch (error) {
      console.error('打开微信登录失败:', error);
      this.deps.ui.error('打开微信登录失败: ' + messageOf(error));
    } finally {
      this.state.loading = false;
    }
  }

  private startTimers(session: QrSession): void {
    // Both timers belong to this session: once another session is current, they must
    // neither expire it nor stop its polling.
    this.expiryTimer = setTimeout(() => {
      if (this.current !== session) return;
      this.expiryTimer = null;
      if (!this.isActive()) return;
      this.state.status = 'expired';
      this.stopPolling();
      this.deps.ui.warning('授权已过期，请重新登录');
    }, SESSION_EXPIRY_MS);
    const timer = setInterval(() => {
      if (this.pollTimer !== timer || this.current !== session) {
        clearInterval(timer);
        return;
      }
      if (this.isActive()) void this.pollStatus();
      else this.stopPolling();
    }, POLL_INTERVAL_MS);
    this.pollTimer = timer;
  }

  /** One poll of the service; ticks do not wait for each other. */
  async pollStatus(): Promise<void> {
    const session = this.current;
    if (!session?.state) return;
    try {
      // The key is sent as a query value, whatever characters the service put in it.
      const response = await fetch(getApiUrl('/auth/wechat/status', { state: session.state }));
      if (!response.ok) return;
      const reply = (await response.json()) as Envelope<StatusData>;
      if (reply?.code !== 0) return;
      // A reply for a session that is no longer current, or arriving after the sign-in
      // finished, changes nothing.
      if (this.current !== session || !this.isActive()) return;
      await this.applyStatus(reply.data ?? {});
    } catch (error) {
      console.error('检查登录状态失败:', error);
    }
  }

  private async applyStatus(data: StatusData): Promise<void> {
    switch (data.status) {
      case 'scanned':
        this.state.status = 'scanning';
        return;
      case 'confirmed':
      case 'success':
        await this.completeFromStatus(data);
        return;
      case 'expired':
        this.state.status = 'expired';
        this.stopTimers();
        this.deps.ui.warning('授权已过期，请重新登录');
        return;
      case 'error':
        this.state.status = 'error';
        this.stopTimers();
        this.state.errorText = '微信登录失败，请重试';
        this.deps.ui.error('微信登录失败，请重试');
        return;
      default:
        // Any other status: keep waiting.
        return;
    }
  }

  private async completeFromStatus(data: StatusData): Promise<void> {
    await this.completeSignIn(data.token as string, data.user as UserInfo, data.IsNewUser === true);
  }

  private async completeSignIn(token: string, user: UserInfo, isNewUser: boolean): Promise<void> {
    this.state.status = 'success';
    this.stopTimers();
    try {
      AuthService.saveLoginInfo(token, user);
      useUserStore().setUser(user);
      await this.offerInvitation(isNewUser);
      this.finishSignIn();
    } catch (error) {
      console.error('处理登录成功失败:', error);
      this.state.status = 'error';
      this.state.errorText = '登录处理失败';
      this.deps.ui.error('登录处理失败: ' + messageOf(error));
    }
  }

  private finishSignIn(): void {
    this.deps.ui.success('登录成功');
    if (this.disposed) return;
    if (this.redirectTimer !== null) clearTimeout(this.redirectTimer);
    this.redirectTimer = setTimeout(() => {
      this.redirectTimer = null;
      void this.deps.navigate('/dashboard');
    }, REDIRECT_DELAY_MS);
  }

  private async offerInvitation(isNewUser: boolean): Promise<void> {
    if (!isNewUser || this.state.invitePromptShown) return;
    this.state.invitePromptShown = true;
    await this.invitationPrompt();
  }

  /** The new user's one chance at entering a friend's code; it never blocks sign-in. */
  private async invitationPrompt(): Promise<void> {
    let value: string;
    try {
      value = await this.deps.ui.promptInviteCode();
    } catch {
      return; // cancelled or closed
    }
    await applyInviteCode(String(value ?? ''), this.deps.ui, true);
  }

  handleMessage(event: MessageEvent): void {
    if (this.disposed) return;
    if (!acceptedOrigins(this.deps.pageOrigin()).has(event.origin)) return;
    const data = event.data as Record<string, unknown> | null;
    if (data === null || typeof data !== 'object') return;
    if (data.type === 'WECHAT_LOGIN_SUCCESS') {
      if (data.token && data.user) {
        void this.completeSignIn(String(data.token), data.user as UserInfo, false);
      } else if (data.code && data.state) {
        void this.signInWithCode(String(data.code), String(data.state));
      }
    } else if (data.type === 'WECHAT_LOGIN_ERROR') {
      this.state.status = 'error';
      this.state.errorText = (typeof data.message === 'string' && data.message) || '微信登录失败';
      this.deps.ui.error('微信登录失败: ' + this.state.errorText);
      this.stopTimers();
    }
  }

  async signInWithCode(code: string, state: string): Promise<void> {
    this.state.status = 'success';
    try {
      const response = await fetch(getApiUrl('/auth/wechat/login'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ code, state, friend_invite_id: '' }),
      });
      if (!response.ok) throw new Error('微信登录失败');
      const reply = (await response.json()) as Envelope<{ token: string; user: UserInfo }>;
      // This endpoint alone reports success with 200; 0 or anything else is a failure.
      if (reply?.code !== 200 || !reply.data) {
        throw new Error((typeof reply?.msg === 'string' && reply.msg) || '微信登录失败');
      }
      AuthService.saveLoginInfo(reply.data.token, reply.data.user);
      useUserStore().setUser(reply.data.user);
      await this.offerInvitation(reply.IsNewUser === true);
      this.finishSignIn();
    } catch (error) {
      console.error('微信登录失败:', error);
      this.state.status = 'error';
      this.state.errorText = messageOf(error);
      this.deps.ui.error('微信登录失败: ' + messageOf(error));
    }
  }
}
