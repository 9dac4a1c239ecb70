// The common path to the service's REST endpoints: URL, JSON and bearer headers, a time-out,
// and one normalised result for every outcome. Request functions never throw.
import { HTTP } from './config';
import { takePageStart } from './pageStart';
import { readStoredToken } from './storageKeys';

export const API_CONFIG = {
  BASE_URL: HTTP.BASE_URL,
  TIMEOUT: HTTP.TIMEOUT,
  DEFAULT_HEADERS: { ...HTTP.DEFAULT_HEADERS },
};

export interface ApiEnvelope<T = unknown> {
  code: number;
  msg: string;
  data: T;
}

export interface ApiResult<T = unknown> {
  success: boolean;
  data?: T | null;
  message?: string;
  code?: number;
  error?: string;
  response?: Response;
}

export type HeaderRecord = Record<string, string>;

export interface RequestOptions extends Omit<RequestInit, 'headers'> {
  headers?: HeadersInit;
}

type UnauthorizedHandler = (reason: string) => void;

let unauthorizedHandler: UnauthorizedHandler | null = null;

export function setUnauthorizedHandler(handler: UnauthorizedHandler): void {
  unauthorizedHandler = handler;
}

export function fetchWithTimeout(
  url: string,
  options: RequestInit = {},
  timeout: number = API_CONFIG.TIMEOUT,
): Promise<Response> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The request is not aborted when the timer wins: its late reply is simply ignored.
  const expiry = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('请求超时')), timeout);
  });
  const response = takePageStart(url, options) ?? fetch(url, options);
  return Promise.race([response, expiry]).finally(() => clearTimeout(timer));
}

function headerRecord(init?: HeadersInit): HeaderRecord {
  if (!init) return {};
  if (init instanceof Headers || Array.isArray(init)) {
    const record: HeaderRecord = {};
    new Headers(init).forEach((value, name) => {
      record[name] = value;
    });
    return record;
  }
  return { ...(init as HeaderRecord) };
}

export function getAuthHeaders(headers: HeadersInit = {}): HeaderRecord {
  const result = headerRecord(headers);
  const token = readStoredToken();
  if (token) {
    // Header names are case-insensitive: drop every spelling of the caller's, or fetch
    // would send both values joined together.
    for (const name of Object.keys(result)) {
      if (name.toLowerCase() === 'authorization') delete result[name];
    }
    result.Authorization = `Bearer ${token}`;
  }
  return result;
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return error === undefined || error === null ? '' : String(error);
}

export async function handleResponse<T = unknown>(response: Response): Promise<ApiResult<T>> {
  if (!response.ok) {
    if (response.status === 401) {
      console.warn('HTTP 401错误: 认证失败');
      unauthorizedHandler?.('HTTP 401: 认证失败');
      throw new Error('认证失败，请重新登录');
    }
    throw new Error(`HTTP Error: ${response.status} ${response.statusText}`);
  }
  let envelope: { code?: unknown; msg?: unknown; data?: unknown };
  try {
    const body: unknown = await response.json();
    const { code, msg, data } = body as Record<string, unknown>; // throws for null
    envelope = { code, msg, data };
  } catch {
    if ((response.headers.get('content-type') ?? '').includes('application/json')) {
      throw new Error('响应数据格式错误');
    }
    return { success: true, response };
  }
  const msg = typeof envelope.msg === 'string' ? envelope.msg : '';
  if (envelope.code === 0) {
    return { success: true, data: envelope.data as T, message: msg || '操作成功', code: 0 };
  }
  if (envelope.code === 401) {
    console.warn('业务401错误: JWT过期或无效');
    unauthorizedHandler?.(msg || 'JWT过期或无效');
    return { success: false, data: null, message: msg || '认证失败，请重新登录', code: 401 };
  }
  return {
    success: false,
    data: null,
    message: msg || '操作失败',
    code: envelope.code as number,
  };
}

export function toApiError(error: unknown): ApiResult<null> {
  console.error('HTTP请求错误:', error);
  const raw = errorMessage(error);
  let message: string;
  if (raw === '请求超时') message = '网络请求超时，请检查网络连接';
  else if (raw.includes('HTTP Error')) message = `服务器错误: ${raw}`;
  else if (raw.includes('Failed to fetch')) message = '网络连接失败，请检查网络设置';
  else message = raw || '未知错误';
  return { success: false, data: null, message, error: raw };
}

function requestHeaders(options: RequestOptions): HeaderRecord {
  return getAuthHeaders({ ...API_CONFIG.DEFAULT_HEADERS, ...headerRecord(options.headers) });
}

async function request<T>(
  method: 'GET' | 'POST' | 'PUT' | 'DELETE',
  url: string,
  body: unknown,
  options: RequestOptions,
): Promise<ApiResult<T>> {
  try {
    const { headers: _ignored, ...rest } = options;
    const init: RequestInit = {
      method,
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      ...rest,
      headers: requestHeaders(options),
    };
    const response = await fetchWithTimeout(url, init);
    return await handleResponse<T>(response);
  } catch (error) {
    return toApiError(error) as ApiResult<T>;
  }
}

export function apiGet<T = unknown>(
  endpoint: string,
  params: Record<string, unknown> = {},
  options: RequestOptions = {},
): Promise<ApiResult<T>> {
  return request<T>('GET', apiUrl(endpoint, params), undefined, options);
}

/** The URL of a GET of `endpoint` with `params` (empty values left out). */
export function apiUrl(endpoint: string, params: Record<string, unknown> = {}): string {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params ?? {})) {
    if (value === null || value === undefined || value === '') continue;
    query.append(key, String(value));
  }
  const text = query.toString();
  return API_CONFIG.BASE_URL + endpoint + (text ? `?${text}` : '');
}

export function apiPost<T = unknown>(
  endpoint: string,
  data: unknown = {},
  options: RequestOptions = {},
): Promise<ApiResult<T>> {
  return request<T>('POST', API_CONFIG.BASE_URL + endpoint, data ?? {}, options);
}

export function apiPut<T = unknown>(
  endpoint: string,
  data: unknown = {},
  options: RequestOptions = {},
): Promise<ApiResult<T>> {
  return request<T>('PUT', API_CONFIG.BASE_URL + endpoint, data ?? {}, options);
}

export function apiDelete<T = unknown>(
  endpoint: string,
  options: RequestOptions = {},
): Promise<ApiResult<T>> {
  return request<T>('DELETE', API_CONFIG.BASE_URL + endpoint, undefined, options);
}

/** Hands bytes to the web view's download handling under `fileName`, through a temporary
 *  object URL and link. Without `announce` both are removed at once; with it, `announce` hears
 *  the URL before the hand-over, and the returned function removes the URL once the host that
 *  saves it has read it. */
export function saveBlob(
  blob: Blob,
  fileName: string,
  announce?: (url: string) => void,
): () => void {
  const url = URL.createObjectURL(blob);
  announce?.(url);
  const link = document.createElement('a');
  link.style.display = 'none';
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  document.body.removeChild(link);
  const release = () => URL.revokeObjectURL(url);
  if (!announce) release();
  return release;
}

export async function apiDownload(
  endpoint: string,
  fileName: string,
  options: RequestOptions = {},
): Promise<ApiResult<null>> {
  try {
    const { headers, ...rest } = options;
    const response = await fetchWithTimeout(API_CONFIG.BASE_URL + endpoint, {
      ...rest,
      headers: getAuthHeaders(headers),
    });
    if (!response.ok) {
      throw new Error(`下载失败: ${response.status} ${response.statusText}`);
    }
    saveBlob(await response.blob(), fileName);
    return { success: true, message: '下载成功' };
  } catch (error) {
    return toApiError(error);
  }
}
