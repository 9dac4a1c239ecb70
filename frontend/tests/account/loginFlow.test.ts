import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeService, deferred, fail, ok, type Reply } from './fakeService';
import { WechatLoginFlow, type LoginDeps } from '@/views/WechatLogin/loginFlow';
import { userStore } from '@/core/userStore';

const PAGE_ORIGIN = 'http://127.0.0.1:18788';
const USER = { id: 7, nickname: '小明', invite_code: '123456' };

let service: FakeService;
let deps: LoginDeps & {
  toasts: { [K in keyof LoginDeps['toasts']]: ReturnType<typeof vi.fn> };
  promptInviteCode: ReturnType<typeof vi.fn>;
  navigate: ReturnType<typeof vi.fn>;
  openWindow: ReturnType<typeof vi.fn>;
};
let flow: WechatLoginFlow;
let sessions: number;

/** Lets pending replies and their continuations run, without moving the clock. */
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
}

async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}

function statusReply(status: string, extra: Record<string, unknown> = {}): Reply {
  return ok({ status, ...extra });
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
  localStorage.clear();
  userStore.user = null;
  sessions = 0;
  service = new FakeService();
  service.on('GET /auth/wechat/qrcode', () => {
    sessions += 1;
    return ok({
      qr_code_url: `http://127.0.0.1:8787/wechat/connect?s=${sessions}`,
      state: `s${sessions}`,
    });
  });
  service.on('GET /auth/wechat/status', () => statusReply('waiting'));
  deps = {
    toasts: { success: vi.fn(), warning: vi.fn(), error: vi.fn(), info: vi.fn() },
    promptInviteCode: vi.fn(() => Promise.reject(new Error('cancel'))),
    navigate: vi.fn(),
    openWindow: vi.fn(),
    pageOrigin: () => PAGE_ORIGIN,
  };
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  flow = new WechatLoginFlow(deps);
  flow.attach();
});

afterEach(() => {
  flow.dispose();
  vi.useRealTimers();
});

function statusPolls(): string[] {
  return service.callsTo('GET /auth/wechat/status').map((c) => c.query.get('state') ?? '');
}

describe('QR session', () => {
  it('opens the sign-in page in a popup and polls every 3 seconds', async () => {
    await flow.startLogin();
    expect(deps.openWindow).toHaveBeenCalledWith(
      'http://127.0.0.1:8787/wechat/connect?s=1',
      '_blank',
      'noopener,noreferrer,width=300,height=400,top=400,left=900',
    );
    expect(flow.state.loading).toBe(false);
    await advance(2999);
    expect(statusPolls()).toEqual([]);
    await advance(1);
    await advance(3000);
    expect(statusPolls()).toEqual(['s1', 's1']);
    // An unlisted status keeps everything as it is.
    expect(flow.state.status).toBe('waiting');
  });

  it('sends the session key as an encoded query value', async () => {
    service.on('GET /auth/wechat/qrcode', () =>
      ok({ qr_code_url: 'http://127.0.0.1:8787/wechat/connect', state: 'a&b=c d#' }),
    );
    await flow.startLogin();
    await advance(3000);
    const call = service.callsTo('GET /auth/wechat/status')[0];
    expect([...call.query.keys()]).toEqual(['state']);
    expect(call.query.get('state')).toBe('a&b=c d#');
  });

  it('expires after 10 minutes, stops polling and warns', async () => {
    await flow.startLogin();
    await advance(600000 - 1);
    expect(flow.state.status).toBe('waiting');
    await advance(1);
    expect(flow.state.status).toBe('expired');
    expect(deps.toasts.warning).toHaveBeenCalledWith('授权已过期，请重新登录');
    const polls = statusPolls().length;
    await advance(30000);
    expect(statusPolls()).toHaveLength(polls);
  });

  it("a new session is not expired by the old session's timer", async () => {
    await flow.startLogin();
    await advance(300000);
    await flow.startLogin();
    await advance(300000 + 3000);
    expect(flow.state.status).toBe('waiting');
    expect(deps.toasts.warning).not.toHaveBeenCalled();
    expect(statusPolls().slice(-1)).toEqual(['s2']);
    await advance(300000);
    expect(flow.state.status).toBe('expired');
  });

  it('a late reply for an old session neither expires nor stops the new one', async () => {
    const late = deferred<{ body: unknown }>();
    service.on('GET /auth/wechat/status', (call) =>
      call.query.get('state') === 's1' ? late.promise : statusReply('waiting'),
    );
    await flow.startLogin();
    await advance(3000); // s1's poll is in flight
    await flow.startLogin();
    late.resolve(statusReply('expired') as { body: unknown });
    await settle();
    expect(flow.state.status).toBe('waiting');
    await advance(3000);
    expect(statusPolls().slice(-1)).toEqual(['s2']);
  });

  it('pressing 重新登录 after an expiry starts polling again', async () => {
    service.on('GET /auth/wechat/status', () => statusReply('expired'));
    await flow.startLogin();
    await advance(3000);
    expect(flow.state.status).toBe('expired');
    service.on('GET /auth/wechat/status', () => statusReply('scanned'));
    await flow.startLogin();
    await advance(3000);
    expect(flow.state.status).toBe('scanning');
    await advance(3000);
    expect(statusPolls()).toEqual(['s1', 's2', 's2']);
  });

  it('reports a failed QR request and leaves the status alone', async () => {
    service.on('GET /auth/wechat/qrcode', () => fail(500, ''));
    await flow.startLogin();
    expect(deps.toasts.error).toHaveBeenCalledWith('打开微信登录失败: 获取微信授权链接失败');
    expect(console.error).toHaveBeenCalledWith('打开微信登录失败:', expect.any(Error));
    expect(deps.openWindow).not.toHaveBeenCalled();
    expect(flow.state).toMatchObject({ status: 'waiting', loading: false, session: null });
  });

  it('status "error" ends in the error state', async () => {
    service.on('GET /auth/wechat/status', () => statusReply('error'));
    await flow.startLogin();
    await advance(3000);
    expect(flow.state).toMatchObject({ status: 'error', errorText: '微信登录失败，请重试' });
    expect(deps.toasts.error).toHaveBeenCalledWith('微信登录失败，请重试');
    await advance(9000);
    expect(statusPolls()).toHaveLength(1);
  });

  it('leaving the view stops every timer', async () => {
    await flow.startLogin();
    await advance(3000);
    flow.dispose();
    await advance(700000);
    expect(statusPolls()).toHaveLength(1);
    expect(deps.toasts.warning).not.toHaveBeenCalled();
  });
});

describe('completing the sign-in', () => {
  function confirmed(isNew: boolean): Reply {
    return statusReply('confirmed', { token: 'tok.e30.sig', user: USER, IsNewUser: isNew });
  }

  it('stores the session and redirects to /dashboard after 1500 ms', async () => {
    service.on('GET /auth/wechat/status', () => confirmed(false));
    await flow.startLogin();
    await advance(3000);
    expect(flow.state.status).toBe('success');
    expect(localStorage.getItem('auth_token')).toBe('tok.e30.sig');
    expect(localStorage.getItem('user_id')).toBe('7');
    expect(userStore.user).toEqual(USER);
    expect(deps.promptInviteCode).not.toHaveBeenCalled();
    expect(deps.toasts.success).toHaveBeenCalledWith('登录成功');
    await advance(1499);
    expect(deps.navigate).not.toHaveBeenCalled();
    await advance(1);
    expect(deps.navigate).toHaveBeenCalledWith('/dashboard');
    await advance(9000);
    expect(statusPolls()).toHaveLength(1);
  });

  it('a new user who cancels the invitation prompt is still signed in', async () => {
    service.on('GET /auth/wechat/status', () => confirmed(true));
    await flow.startLogin();
    await advance(3000);
    expect(deps.promptInviteCode).toHaveBeenCalledTimes(1);
    expect(service.callsTo('POST /invite/apply')).toHaveLength(0);
    expect(deps.toasts.success).toHaveBeenCalledWith('登录成功');
    await advance(1500);
    expect(deps.navigate).toHaveBeenCalledWith('/dashboard');
  });

  it('a new user with a code gets the reward and the fresh record', async () => {
    const fresh = { ...USER, friend_invite_id: '654321' };
    deps.promptInviteCode.mockResolvedValue('654321');
    service.on('GET /auth/wechat/status', () => confirmed(true));
    service.on('POST /invite/apply', () => ok({ ...USER, friend_invite_id: '654321' }));
    service.on('GET /user/profile', () => ok(fresh));
    await flow.startLogin();
    await advance(3000);
    expect(service.callsTo('POST /invite/apply')[0].body).toEqual({ invite_code: '654321' });
    expect(service.callsTo('POST /invite/apply')[0].headers.authorization).toBe(
      'Bearer tok.e30.sig',
    );
    expect(userStore.user).toEqual(fresh);
    expect(deps.toasts.success.mock.calls.map((c) => c[0])).toEqual(['邀请奖励已领取', '登录成功']);
  });

  it('a refused code shows the service message and sign-in goes on', async () => {
    deps.promptInviteCode.mockResolvedValue('111111');
    service.on('GET /auth/wechat/status', () => confirmed(true));
    service.on('POST /invite/apply', () => fail(400, '邀请码不存在'));
    await flow.startLogin();
    await advance(3000);
    expect(deps.toasts.error).toHaveBeenCalledWith('邀请码不存在');
    expect(deps.toasts.success).toHaveBeenCalledWith('登录成功');
  });
});

describe('window messages', () => {
  function post(origin: string, data: unknown): void {
    window.dispatchEvent(new MessageEvent('message', { origin, data }));
  }

  const success = { type: 'WECHAT_LOGIN_SUCCESS', token: 'msg.e30.sig', user: USER };

  it.each([
    ['the page origin', PAGE_ORIGIN],
    ['the API origin', 'http://127.0.0.1:8787'],
    ['the WeChat origin', 'https://open.weixin.qq.com'],
  ])('signs in from %s without the invitation prompt', async (_name, origin) => {
    post(origin, { ...success, IsNewUser: true });
    await settle();
    expect(flow.state.status).toBe('success');
    expect(localStorage.getItem('auth_token')).toBe('msg.e30.sig');
    expect(deps.promptInviteCode).not.toHaveBeenCalled();
  });

  it.each([
    ['another origin', 'https://evil.example', success],
    ['an opaque origin', 'null', success],
    ['a look-alike origin', 'http://127.0.0.1:8787.evil.example', success],
    ['another type', PAGE_ORIGIN, { ...success, type: 'LOGIN_SUCCESS' }],
    ['a non-object', PAGE_ORIGIN, 'WECHAT_LOGIN_SUCCESS'],
    ['an error from another origin', 'https://evil.example', { type: 'WECHAT_LOGIN_ERROR' }],
  ])('ignores %s', async (_name, origin, data) => {
    await flow.startLogin();
    post(origin, data);
    await settle();
    expect(flow.state.status).toBe('waiting');
    expect(localStorage.getItem('auth_token')).toBeNull();
    await advance(3000);
    expect(statusPolls()).toHaveLength(1);
  });

  it('an error message ends in the error state', async () => {
    await flow.startLogin();
    post(PAGE_ORIGIN, { type: 'WECHAT_LOGIN_ERROR', message: '用户拒绝授权' });
    expect(flow.state).toMatchObject({ status: 'error', errorText: '用户拒绝授权' });
    expect(deps.toasts.error).toHaveBeenCalledWith('微信登录失败: 用户拒绝授权');
    post(PAGE_ORIGIN, { type: 'WECHAT_LOGIN_ERROR' });
    expect(flow.state.errorText).toBe('微信登录失败');
    await advance(9000);
    expect(statusPolls()).toHaveLength(0);
  });

  describe('after the sign-in ended', () => {
    const error = { type: 'WECHAT_LOGIN_ERROR', message: '用户拒绝授权' };
    const code = { type: 'WECHAT_LOGIN_SUCCESS', code: 'c1', state: 's9' };

    it.each([
      ['an error message', error],
      ['a success message', success],
      ['a code message', code],
    ])('%s after a poll-driven success changes nothing', async (_name, data) => {
      service.on('GET /auth/wechat/status', () =>
        statusReply('confirmed', { token: 'tok.e30.sig', user: USER }),
      );
      await flow.startLogin();
      await advance(3000);
      expect(flow.state.status).toBe('success');
      post(PAGE_ORIGIN, data);
      await settle();
      expect(flow.state.status).toBe('success');
      expect(localStorage.getItem('auth_token')).toBe('tok.e30.sig');
      expect(service.callsTo('POST /auth/wechat/login')).toHaveLength(0);
      expect(deps.toasts.error).not.toHaveBeenCalled();
      expect(deps.toasts.success.mock.calls).toEqual([['登录成功']]);
      await advance(1500);
      expect(deps.navigate).toHaveBeenCalledTimes(1);
    });

    it('a message while the invitation prompt is open signs in once', async () => {
      const prompt = deferred<string>();
      deps.promptInviteCode.mockReturnValue(prompt.promise);
      service.on('GET /auth/wechat/status', () =>
        statusReply('success', { token: 'tok.e30.sig', user: USER, IsNewUser: true }),
      );
      await flow.startLogin();
      await advance(3000);
      post(PAGE_ORIGIN, success);
      post(PAGE_ORIGIN, error);
      await settle();
      prompt.resolve('');
      await settle();
      expect(deps.promptInviteCode).toHaveBeenCalledTimes(1);
      expect(deps.toasts.success.mock.calls.filter((c) => c[0] === '登录成功')).toHaveLength(1);
      expect(flow.state.status).toBe('success');
    });

    it.each([
      ['an error message', error],
      ['a success message', success],
    ])('%s after the expiry changes nothing', async (_name, data) => {
      await flow.startLogin();
      await advance(600000);
      expect(flow.state.status).toBe('expired');
      post(PAGE_ORIGIN, data);
      await settle();
      expect(flow.state.status).toBe('expired');
      expect(localStorage.getItem('auth_token')).toBeNull();
      expect(deps.toasts.error).not.toHaveBeenCalled();
    });
  });

  it.each([
    [
      'code 0',
      () => ({ body: { code: 0, msg: '', data: { token: 't', user: USER } } }),
      '微信登录失败',
    ],
    ['code 0 with a message', () => ({ body: { code: 0, msg: '授权码无效' } }), '授权码无效'],
    ['an HTTP error', () => ({ status: 500, body: {} }), '微信登录失败'],
  ])('a code sign-in answered with %s fails', async (_name, reply, text) => {
    service.on('POST /auth/wechat/login', reply);
    post(PAGE_ORIGIN, { type: 'WECHAT_LOGIN_SUCCESS', code: 'c1', state: 's9' });
    await settle();
    expect(service.callsTo('POST /auth/wechat/login')[0].body).toEqual({
      code: 'c1',
      state: 's9',
      friend_invite_id: '',
    });
    expect(flow.state).toMatchObject({ status: 'error', errorText: text });
    expect(deps.toasts.error).toHaveBeenCalledWith('微信登录失败: ' + text);
    expect(localStorage.getItem('auth_token')).toBeNull();
  });

  it('a code sign-in answered with 200 signs in and offers the prompt to a new user', async () => {
    service.on('POST /auth/wechat/login', () => ({
      body: {
        code: 200,
        msg: '登录成功',
        data: { token: 'code.e30.sig', user: USER },
        IsNewUser: true,
      },
    }));
    post(PAGE_ORIGIN, { type: 'WECHAT_LOGIN_SUCCESS', code: 'c1', state: 's9' });
    await settle();
    expect(localStorage.getItem('auth_token')).toBe('code.e30.sig');
    expect(deps.promptInviteCode).toHaveBeenCalledTimes(1);
    await advance(1500);
    expect(deps.navigate).toHaveBeenCalledWith('/dashboard');
  });
});
