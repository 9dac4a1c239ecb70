// A stand-in for the service behind a stubbed fetch: routes answer by method and path,
// and every call is recorded so tests can assert what was sent.
import { vi } from 'vitest';

export const API = 'http://127.0.0.1:8787/api';

export interface RecordedCall {
  method: string;
  path: string;
  query: URLSearchParams;
  body: unknown;
  headers: Record<string, string>;
}

export type Reply =
  | { status?: number; body: unknown; contentType?: string }
  | Promise<{ status?: number; body: unknown; contentType?: string }>;

export type Route = (call: RecordedCall) => Reply;

export function ok(data: unknown, msg = ''): { body: unknown } {
  return { body: { code: 0, msg, data } };
}

export function fail(code: number, msg = ''): { body: unknown } {
  return { body: { code, msg, data: null } };
}

export class FakeService {
  readonly calls: RecordedCall[] = [];
  private routes = new Map<string, Route>();

  constructor() {
    vi.stubGlobal(
      'fetch',
      vi.fn((input: RequestInfo | URL, init?: RequestInit) => this.handle(input, init)),
    );
  }

  on(methodAndPath: string, route: Route): this {
    this.routes.set(methodAndPath, route);
    return this;
  }

  callsTo(methodAndPath: string): RecordedCall[] {
    const [method, path] = methodAndPath.split(' ');
    return this.calls.filter((c) => c.method === method && c.path === path);
  }

  private async handle(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
    const url = new URL(String(input));
    const method = (init?.method ?? 'GET').toUpperCase();
    const path = url.pathname.replace(/^\/api/, '');
    const headers: Record<string, string> = {};
    new Headers(init?.headers).forEach((value, name) => (headers[name] = value));
    const body = typeof init?.body === 'string' ? JSON.parse(init.body) : undefined;
    const call: RecordedCall = { method, path, query: url.searchParams, body, headers };
    this.calls.push(call);
    const route = this.routes.get(`${method} ${path}`);
    if (!route) return new Response('not found', { status: 404, statusText: 'Not Found' });
    const reply = await route(call);
    if (reply.body instanceof Error) throw reply.body;
    return new Response(JSON.stringify(reply.body), {
      status: reply.status ?? 200,
      headers: { 'content-type': reply.contentType ?? 'application/json' },
    });
  }
}

/** A promise with its resolve function, for replies a test releases later. */
export function deferred<T>(): { promise: Promise<T>; resolve: (value: T) => void } {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

export function signIn(token = 'header.e30.sig'): void {
  localStorage.setItem('auth_token', token);
}
