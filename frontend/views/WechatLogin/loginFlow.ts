// The WeChat QR sign-in as a small state machine, apart from the component so it can be
// driven with fake timers. The view owns every timer it starts: the status poll and the
// expiry of the current QR session, and the redirect after sign-in. All of them stop when
// the view goes away. Once signed in or expired, nothing but the user's own button changes
// the view again.
import { reactive } from 'vue';
import AuthService, { type UserInfo } from '@/core/auth';
import { HTTP, LINKS } from '@/core/config';
import { LatestRequest } from '@/core/latest';
import { Poller } from '@/core/poller';
import type { Toasts } from '@/core/toast';
import { useUserStore } from '@/core/userStore';
import { applyInviteCode } from '@/services/invite';
import { wechatAuthApi, type WechatStatus } from '@/services/wechatAuth';

export type LoginStatus = 'waiting' | 'scanning' | 'success' | 'expired' | 'error';

export const POLL_INTERVAL_MS = 3000;
export const SESSION_EXPIRY_MS = 600000;
export const REDIRECT_DELAY_MS = 1500;
export const POPUP_FEATURES = 'noopener,noreferrer,width=300,height=400,top=400,left=900';

export interface LoginDeps {
  toasts: Toasts;
  /** Resolves with the entered code, or rejects when the box is cancelled or closed. */
  promptInviteCode(): Promise<string>;
  navigate(path: string): unknown;
  openWindow(url: string, target: string, features: string): unknown;
  /** Origin of the page the view runs in. */
  pageOrigin(): string;
}

interface QrSession {
  state: string;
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

/** A timer that fires once after `ms`, stopped for good with the view. */
function once(ms: number, fire: () => void): Poller {
  const timer = new Poller(fire, { intervalMs: ms, maxTicks: 1 });
  timer.start();
  return timer;
}

const ACTIVE: readonly LoginStatus[] = ['waiting', 'scanning'];
/** States the view never leaves by itself: only the user's button starts again. */
const FINAL: readonly LoginStatus[] = ['success', 'expired'];

export class WechatLoginFlow {
  readonly state: LoginState = reactive({
    status: 'waiting',
    errorText: '',
    loading: false,
    session: null,
    invitePromptShown: false,
  });

  private poll: Poller | null = null;
  private expiry: Poller | null = null;
  private redirect: Poller | null = null;
  /** Status replies of the current session, in order; a new session retires the old ones. */
  private readonly replies = new LatestRequest();
  private disposed = false;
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
    this.redirect?.dispose();
    this.redirect = null;
    this.replies.dispose();
    this.state.session = null;
    window.removeEventListener('message', this.onMessage);
  }

  private isActive(): boolean {
    return ACTIVE.includes(this.state.status);
  }

  private stopPolling(): void {
    this.poll?.dispose();
    this.poll = null;
  }

  stopTimers(): void {
    this.stopPolling();
    this.expiry?.dispose();
    this.expiry = null;
  }

  /** The "微信登录" and "重新登录" buttons. */
  async startLogin(): Promise<void> {
    this.state.loading = true;
    try {
      const qr = await wechatAuthApi.getQrSession();
      if (this.disposed) return;
      this.replies.invalidate();
      this.state.session = { state: qr.state };
      this.state.status = 'waiting';
      this.stopTimers();
      this.deps.openWindow(qr.qr_code_url, '_blank', POPUP_FEATURES);
      this.startTimers();
    } catch (error) {
      console.error('打开微信登录失败:', error);
      this.deps.toasts.error('打开微信登录失败: ' + messageOf(error));
    } finally {
      this.state.loading = false;
    }
  }

  private startTimers(): void {
    this.expiry = once(SESSION_EXPIRY_MS, () => {
      if (!this.isActive()) return;
      this.state.status = 'expired';
      this.stopPolling();
      this.deps.toasts.warning('授权已过期，请重新登录');
    });
    // Ticks do not wait for each other: a slow service still gets asked every 3 seconds.
    this.poll = new Poller(() => (this.isActive() ? this.pollStatus() : false), {
      intervalMs: POLL_INTERVAL_MS,
      overlap: true,
    });
    this.poll.start();
  }

  /** One poll of the service. */
  async pollStatus(): Promise<void> {
    const key = this.state.session?.state;
    if (!key) return;
    try {
      let applied: Promise<void> | undefined;
      // A reply for a session that is no longer current, or arriving after the sign-in
      // finished, changes nothing.
      await this.replies.runInOrder(
        () => wechatAuthApi.getStatus(key),
        (data) => {
          if (data && this.isActive()) applied = this.applyStatus(data);
        },
      );
      await applied;
    } catch (error) {
      console.error('检查登录状态失败:', error);
    }
  }

  private async applyStatus(data: WechatStatus): Promise<void> {
    switch (data.status) {
      case 'scanned':
        this.state.status = 'scanning';
        return;
      case 'confirmed':
      case 'success':
        await this.completeSignIn(
          data.token as string,
          data.user as UserInfo,
          data.IsNewUser === true,
        );
        return;
      case 'expired':
        this.state.status = 'expired';
        this.stopTimers();
        this.deps.toasts.warning('授权已过期，请重新登录');
        return;
      case 'error':
        this.state.status = 'error';
        this.stopTimers();
        this.state.errorText = '微信登录失败，请重试';
        this.deps.toasts.error('微信登录失败，请重试');
        return;
      default:
        // Any other status: keep waiting.
        return;
    }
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
      this.deps.toasts.error('登录处理失败: ' + messageOf(error));
    }
  }

  private finishSignIn(): void {
    this.deps.toasts.success('登录成功');
    if (this.disposed) return;
    this.redirect?.dispose();
    this.redirect = once(REDIRECT_DELAY_MS, () => void this.deps.navigate('/dashboard'));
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
      value = await this.deps.promptInviteCode();
    } catch {
      return; // cancelled or closed
    }
    await applyInviteCode(String(value ?? ''), this.deps.toasts, true);
  }

  handleMessage(event: MessageEvent): void {
    if (this.disposed) return;
    if (!acceptedOrigins(this.deps.pageOrigin()).has(event.origin)) return;
    const data = event.data as Record<string, unknown> | null;
    if (data === null || typeof data !== 'object') return;
    // Signed in (the redirect is on its way) or expired: a late message changes nothing.
    if (FINAL.includes(this.state.status)) return;
    if (data.type === 'WECHAT_LOGIN_SUCCESS') {
      if (data.token && data.user) {
        void this.completeSignIn(String(data.token), data.user as UserInfo, false);
      } else if (data.code && data.state) {
        void this.signInWithCode(String(data.code), String(data.state));
      }
    } else if (data.type === 'WECHAT_LOGIN_ERROR') {
      this.state.status = 'error';
      this.state.errorText = (typeof data.message === 'string' && data.message) || '微信登录失败';
      this.deps.toasts.error('微信登录失败: ' + this.state.errorText);
      this.stopTimers();
    }
  }

  async signInWithCode(code: string, state: string): Promise<void> {
    this.state.status = 'success';
    try {
      const login = await wechatAuthApi.loginWithCode(code, state);
      AuthService.saveLoginInfo(login.token, login.user);
      useUserStore().setUser(login.user);
      await this.offerInvitation(login.isNewUser);
      this.finishSignIn();
    } catch (error) {
      console.error('微信登录失败:', error);
      this.state.status = 'error';
      this.state.errorText = messageOf(error);
      this.deps.toasts.error('微信登录失败: ' + messageOf(error));
    }
  }
}
