// Build-time settings of the web client, read from LUMORA_* environment variables by
// vite.config.ts and compiled into the bundle; nothing is read at run time.

export type SelectableEnvironment = 'development' | 'production';

export interface LumoraBuildSettings {
  env: SelectableEnvironment;
  development: { apiOrigin: string };
  production: { apiOrigin: string };
  customerServiceUrl: string;
  websiteUrl: string;
  wechatOrigin: string;
  /** The public QR-image service behind `OrderService.generateQRCodeURL`. */
  qrImageServiceUrl: string;
}

export const DEFAULT_DEV_API_ORIGIN = 'http://127.0.0.1:8787';
export const DEFAULT_PROD_API_ORIGIN = 'https://api.lumora-edu.cn';
export const DEFAULT_WECHAT_ORIGIN = 'https://open.weixin.qq.com';
export const DEFAULT_QR_IMAGE_SERVICE_URL = 'https://api.qrserver.com';

type Env = Record<string, string | undefined>;

function value(env: Env, name: string): string | undefined {
  const v = env[name]?.trim();
  return v ? v : undefined;
}

function parseHttpUrl(name: string, raw: string): URL {
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    throw new Error(`${name} is not a valid URL: ${raw}`);
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new Error(`${name} must be an http or https URL: ${raw}`);
  }
  return url;
}

// An origin setting must be exactly scheme://host[:port]: a path would silently end up
// in the middle of every API URL.
function origin(env: Env, name: string, fallback: string): string {
  const raw = value(env, name) ?? fallback;
  const url = parseHttpUrl(name, raw);
  if ((url.pathname !== '/' && url.pathname !== '') || url.search || url.hash) {
    throw new Error(`${name} must be an origin without path, query or fragment: ${raw}`);
  }
  return url.origin;
}

function address(env: Env, name: string, fallback: string): string {
  const raw = value(env, name);
  return raw === undefined ? fallback : parseHttpUrl(name, raw).href;
}

export function resolveBuildSettings(env: Env): LumoraBuildSettings {
  const selected = (value(env, 'LUMORA_ENV') ?? 'production').toLowerCase();
  if (selected !== 'development' && selected !== 'production') {
    // "test" is a known environment name but has no settings, so it cannot be built.
    throw new Error(`LUMORA_ENV must be "development" or "production", not "${selected}"`);
  }
  const development = { apiOrigin: origin(env, 'LUMORA_DEV_API_ORIGIN', DEFAULT_DEV_API_ORIGIN) };
  const production = { apiOrigin: origin(env, 'LUMORA_PROD_API_ORIGIN', DEFAULT_PROD_API_ORIGIN) };
  const serviceOrigin = selected === 'development' ? development.apiOrigin : production.apiOrigin;
  return {
    env: selected,
    development,
    production,
    customerServiceUrl: address(env, 'LUMORA_CUSTOMER_SERVICE_URL', `${serviceOrigin}/kefu`),
    websiteUrl: address(env, 'LUMORA_WEBSITE_URL', `${serviceOrigin}/`),
    wechatOrigin: origin(env, 'LUMORA_WECHAT_ORIGIN', DEFAULT_WECHAT_ORIGIN),
    qrImageServiceUrl: address(env, 'LUMORA_QR_IMAGE_SERVICE_URL', DEFAULT_QR_IMAGE_SERVICE_URL),
  };
}

export function resolveOutDir(env: Env): string {
  return value(env, 'LUMORA_OUT_DIR') ?? 'dist';
}
