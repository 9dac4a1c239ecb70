// Helpers for the journeys: a signed-in session from the service's simulated WeChat
// sign-in, browser storage holding a session, and the host's window-operation log.
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { expect, type Browser, type BrowserContext, type Page } from '@playwright/test';
import { HOST_LOG_VARIABLE, SERVE_ORIGIN, SERVICE_ORIGIN } from './env';
import { signInThroughPhone } from './simulatedPhone.mjs';

export interface SignedInUser {
  id: number | string;
  nickname?: string;
  [field: string]: unknown;
}

export interface Session {
  token: string;
  user: SignedInUser;
}

interface Envelope<T> {
  code: number;
  msg: string;
  data: T;
}

async function envelope<T>(response: Response, what: string): Promise<T> {
  if (!response.ok) throw new Error(`${what}: HTTP ${response.status}`);
  const body = (await response.json()) as Envelope<T>;
  if (body.code !== 0) throw new Error(`${what}: code ${body.code} ${body.msg}`);
  return body.data;
}

/** Signs in through the service's simulated WeChat pages, as a phone would. */
/** Opens the app without a session and waits for the sign-in view the app mounts over the
 *  built page's picture of it, which looks the same but does nothing yet. */
export async function openSignIn(page: Page): Promise<void> {
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  await expect(
    page.locator('#app:not([data-first-screen]) [data-view="WechatLogin"]'),
  ).toBeVisible();
}

export function signInThroughService(
  openid = `e2e-${randomUUID()}`,
  nickname = '测试同学',
): Promise<Session> {
  return signInThroughPhone(SERVICE_ORIGIN, openid, nickname);
}

async function postJson<T>(path: string, body: object, what: string): Promise<T> {
  const response = await fetch(SERVICE_ORIGIN + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return envelope<T>(response, what);
}

/** Signs in by text message: the code is read off the service's simulated phone inbox. */
export async function signInBySms(phone: string): Promise<Session> {
  await postJson('/api/auth/sms', { phone }, 'sms');
  const inbox = await (await fetch(`${SERVICE_ORIGIN}/sms/inbox?phone=${phone}`)).text();
  const code = /class="code">(\d{6})</.exec(inbox)?.[1];
  if (!code) throw new Error('sms inbox: no code for ' + phone);
  return postJson<Session>('/api/auth/login', { phone, code }, 'sms login');
}

/** An unsigned token whose payload carries the given exp (seconds). */
export function tokenWithExp(exp: number): string {
  const part = (value: object) => Buffer.from(JSON.stringify(value)).toString('base64url');
  return `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ sub: 1, exp })}.c2lnbmF0dXJl`;
}

/** A browser context whose local storage holds the session, as after an earlier sign-in. */
export async function contextWithSession(
  browser: Browser,
  session: Session,
): Promise<BrowserContext> {
  return browser.newContext({
    storageState: {
      cookies: [],
      origins: [
        {
          origin: SERVE_ORIGIN,
          localStorage: [
            { name: 'auth_token', value: session.token },
            { name: 'user_id', value: String(session.user.id) },
            { name: 'user_info', value: JSON.stringify(session.user) },
          ],
        },
      ],
    },
  });
}

export async function storedSession(page: Page): Promise<Record<string, string | null>> {
  return page.evaluate(() => ({
    auth_token: localStorage.getItem('auth_token'),
    user_id: localStorage.getItem('user_id'),
    user_info: localStorage.getItem('user_info'),
  }));
}

export interface HostOperation {
  op: string;
  url?: string;
  edge?: string;
  /** The simulated window after the operation: "normal" | "minimised" | "maximised". */
  window?: string;
  started?: boolean;
  [field: string]: unknown;
}

/** Every window operation lumora-serve has logged so far, oldest first. */
export function readHostLog(): HostOperation[] {
  const path = process.env[HOST_LOG_VARIABLE];
  if (!path) throw new Error(`${HOST_LOG_VARIABLE} is not set: run through the global set-up`);
  let text: string;
  try {
    text = readFileSync(path, 'utf8');
  } catch {
    return [];
  }
  return text
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line) as HostOperation);
}
