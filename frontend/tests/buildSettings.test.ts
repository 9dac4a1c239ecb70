// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { resolveBuildSettings, resolveOutDir } from '@/tooling/buildSettings';

describe('resolveBuildSettings', () => {
  it('selects production when nothing is set (the shipped configuration)', () => {
    expect(resolveBuildSettings({})).toEqual({
      env: 'production',
      development: { apiOrigin: 'http://127.0.0.1:8787' },
      production: { apiOrigin: 'https://api.lumora-edu.cn' },
      customerServiceUrl: 'https://api.lumora-edu.cn/kefu',
      websiteUrl: 'https://api.lumora-edu.cn/',
      wechatOrigin: 'https://open.weixin.qq.com',
    });
  });

  it('derives the outside addresses from the selected service origin', () => {
    const s = resolveBuildSettings({
      LUMORA_ENV: 'development',
      LUMORA_DEV_API_ORIGIN: 'http://127.0.0.1:18787/',
    });
    expect(s.env).toBe('development');
    expect(s.development.apiOrigin).toBe('http://127.0.0.1:18787');
    expect(s.customerServiceUrl).toBe('http://127.0.0.1:18787/kefu');
    expect(s.websiteUrl).toBe('http://127.0.0.1:18787/');
  });

  it('takes explicit addresses as given', () => {
    const s = resolveBuildSettings({
      LUMORA_ENV: 'production',
      LUMORA_PROD_API_ORIGIN: 'https://svc.example.cn',
      LUMORA_CUSTOMER_SERVICE_URL: 'https://work.example.cn/kfid/abc',
      LUMORA_WEBSITE_URL: 'https://www.example.cn',
      LUMORA_WECHAT_ORIGIN: 'https://wx.example.cn',
    });
    expect(s.production.apiOrigin).toBe('https://svc.example.cn');
    expect(s.customerServiceUrl).toBe('https://work.example.cn/kfid/abc');
    expect(s.websiteUrl).toBe('https://www.example.cn/');
    expect(s.wechatOrigin).toBe('https://wx.example.cn');
  });

  it.each([
    [{ LUMORA_ENV: 'test' }, /LUMORA_ENV/],
    [{ LUMORA_ENV: 'staging' }, /LUMORA_ENV/],
    [{ LUMORA_DEV_API_ORIGIN: 'not a url' }, /LUMORA_DEV_API_ORIGIN/],
    [{ LUMORA_PROD_API_ORIGIN: 'https://x.cn/api' }, /without path/],
    [{ LUMORA_PROD_API_ORIGIN: 'ftp://x.cn' }, /http or https/],
    [{ LUMORA_CUSTOMER_SERVICE_URL: 'javascript:alert(1)' }, /http or https/],
  ])('rejects %j', (env, message) => {
    expect(() => resolveBuildSettings(env)).toThrow(message);
  });

  it('builds into dist unless told otherwise', () => {
    expect(resolveOutDir({})).toBe('dist');
    expect(resolveOutDir({ LUMORA_OUT_DIR: 'dist-e2e' })).toBe('dist-e2e');
  });
});
