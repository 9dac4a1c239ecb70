// Where the service lives and how its URLs are formed. Every value is fixed when the
// client is built (see tooling/buildSettings.ts); nothing here changes at run time.

const settings = __LUMORA_SETTINGS__;

export const ENVIRONMENTS = {
  DEVELOPMENT: 'development',
  PRODUCTION: 'production',
  TEST: 'test',
} as const;

export type EnvironmentName = (typeof ENVIRONMENTS)[keyof typeof ENVIRONMENTS];

export interface EnvironmentSettings {
  API_BASE_URL: string;
  STATIC_BASE_URL: string;
  SERVER_HOST: string;
  SERVER_PORT: number;
}

function environmentSettings(origin: string): EnvironmentSettings {
  const url = new URL(origin);
  const port = url.port ? Number(url.port) : url.protocol === 'https:' ? 443 : 80;
  return {
    API_BASE_URL: `${url.origin}/api`,
    STATIC_BASE_URL: `${url.origin}/static`,
    SERVER_HOST: url.hostname,
    SERVER_PORT: port,
  };
}

// Only these two environments have settings; "test" is a name without any.
export const ENV_SETTINGS: Record<'development' | 'production', EnvironmentSettings> = {
  development: environmentSettings(settings.development.apiOrigin),
  production: environmentSettings(settings.production.apiOrigin),
};

export const CURRENT_ENV: EnvironmentName = settings.env;

const current = ENV_SETTINGS[settings.env];

export const HTTP = {
  BASE_URL: current.API_BASE_URL,
  TIMEOUT: 10000,
  DEFAULT_HEADERS: { 'Content-Type': 'application/json' } as Record<string, string>,
};

export const STATIC = {
  BASE_URL: current.STATIC_BASE_URL,
  ALLOWED_FILE_TYPES: ['pdf', 'doc', 'docx', 'txt', 'jpg', 'jpeg', 'png', 'gif'],
  MAX_FILE_SIZE: 50 * 1024 * 1024,
};

export const APP = {
  NAME: 'Lumora',
  VERSION: '1.0.0',
  DESCRIPTION: '试卷管理系统',
};

/** Addresses outside the client that are settings of the build. */
export const LINKS = {
  /** The customer-service chat page, opened in the system browser. */
  CUSTOMER_SERVICE_URL: settings.customerServiceUrl,
  /** The service's public website. */
  WEBSITE_URL: settings.websiteUrl,
  /** Origin of the WeChat Open Platform pages that may post sign-in messages. */
  WECHAT_ORIGIN: settings.wechatOrigin,
  /** Base address of the public service that draws QR images from a text. */
  QR_IMAGE_SERVICE_URL: settings.qrImageServiceUrl,
};

export interface ConfigSnapshot extends EnvironmentSettings {
  ENV: EnvironmentName;
  HTTP: typeof HTTP;
  STATIC: typeof STATIC;
  APP: typeof APP;
}

export function getConfig(): ConfigSnapshot {
  return { ...current, ENV: CURRENT_ENV, HTTP, STATIC, APP };
}

export type QueryParams = Record<string, unknown>;

export function getApiUrl(endpoint?: string | null, params?: QueryParams | null): string {
  if (!endpoint) {
    console.warn('getApiUrl: endpoint 不能为空');
    return HTTP.BASE_URL;
  }
  let url = `${HTTP.BASE_URL}/${endpoint.replace(/^\/+/, '')}`;
  if (params !== null && typeof params === 'object') {
    const query = new URLSearchParams();
    for (const [key, value] of Object.entries(params)) {
      if (value === null || value === undefined) continue;
      query.append(key, String(value));
    }
    const text = query.toString();
    if (text) url += (url.includes('?') ? '&' : '?') + text;
  }
  return url;
}

export function getStaticUrl(filePath?: string | null, fileName?: string | null): string {
  if (!filePath || !fileName) {
    console.warn('getStaticUrl: filePath 和 fileName 不能为空');
    return '';
  }
  const path = filePath
    .replace(/\\/g, '/')
    .replace(/^\/+|\/+$/g, '')
    .split('/')
    .map(encodeURIComponent)
    .join('/');
  const name = encodeURIComponent(fileName.replace(/\\/g, '/').replace(/^\/+/, ''));
  return `${STATIC.BASE_URL}/${path}/${name}`;
}
