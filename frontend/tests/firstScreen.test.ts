import { describe, expect, it } from 'vitest';
import { JSDOM } from 'jsdom';
import { AuthServiceImpl } from '@/core/auth';
import { storedSessionValid } from '@/shell/storedSession';
import {
  fontPreloads,
  startingLookScript,
  storedSessionScript,
  usedCss,
  withFirstScreen,
} from '@/tooling/firstScreenPage';
import { makeToken } from './support/tokens';

const NOW = 1_800_000_000;

describe('the inline check of the stored session', () => {
  const cases: [string, string | null, boolean][] = [
    ['no token', null, false],
    ['empty token', '', false],
    ['a JWT that has not expired', makeToken({ exp: NOW + 60 }), true],
    ['a JWT that has expired', makeToken({ exp: NOW - 60 }), false],
    ['a JWT without expiry', makeToken({ sub: 1 }), true],
    ['a JWT whose exp is 0', makeToken({ exp: 0 }), true],
    ['a token that is no JWT', 'opaque-token', true],
    ['a JWT with an unreadable payload', 'a.%%%.c', true],
  ];
  it.each(cases)('%s', (_, token, expected) => {
    const storage = { getItem: (key: string) => (key === 'auth_token' ? token : null) };
    expect(storedSessionValid(storage, NOW)).toBe(expected);
    // The same answer as the session itself gives once the app runs.
    localStorage.clear();
    if (token !== null) localStorage.setItem('auth_token', token);
    const realNow = Date.now;
    Date.now = () => NOW * 1000;
    try {
      expect(new AuthServiceImpl().isLoggedIn()).toBe(expected);
    } finally {
      Date.now = realNow;
      localStorage.clear();
    }
  });

  it('runs as the page runs it: marks <html> only for a valid session', () => {
    for (const [token, marked] of [
      [makeToken({ exp: Math.floor(Date.now() / 1000) + 600 }), true],
      [makeToken({ exp: 1 }), false],
    ] as const) {
      localStorage.setItem('auth_token', token);
      document.documentElement.removeAttribute('data-stored-session');
      new Function(storedSessionScript())();
      expect(document.documentElement.hasAttribute('data-stored-session')).toBe(marked);
    }
    localStorage.clear();
  });
});

describe('the inline look, before the first paint', () => {
  // stored choice, system prefers more contrast, look
  const cases: [string | null, boolean, string][] = [
    ['on', false, 'high-contrast'],
    ['off', true, 'default'],
    [null, true, 'high-contrast'],
    [null, false, 'default'],
    ['garbage', true, 'high-contrast'],
  ];
  it.each(cases)('choice %s, system prefers more: %s → %s', (stored, prefersMore, look) => {
    localStorage.clear();
    if (stored !== null) localStorage.setItem('lumora_high_contrast', stored);
    const realMatchMedia = window.matchMedia;
    window.matchMedia = ((query: string) => ({
      matches: query === '(prefers-contrast: more)' && prefersMore,
    })) as typeof window.matchMedia;
    try {
      document.documentElement.removeAttribute('data-look');
      new Function(startingLookScript())();
      expect(document.documentElement.dataset.look).toBe(look);
    } finally {
      window.matchMedia = realMatchMedia;
      localStorage.clear();
    }
  });

  it('keeps the high-contrast rules of the markup it inlines', () => {
    const { document } = new JSDOM('<div class="a"></div>').window;
    const css =
      "html[data-look='high-contrast'] .a{color:#000}html[data-look='high-contrast'] .b{color:red}";
    const kept = usedCss(css, document);
    expect(kept).toContain('.a');
    expect(kept).not.toContain('.b');
  });
});

describe('the first screen in the index page', () => {
  const page =
    '<!doctype html><html><head><title>t</title>' +
    '<script type="module" crossorigin src="/assets/index-a.js"></script>' +
    '<link rel="stylesheet" crossorigin href="/assets/index-b.css"></head>' +
    '<body><div id="app"></div></body></html>';
  const markup = '<div class="frame" data-v-1><button class="el-button">登录</button></div>';
  const css = [
    ':root{--el-color-primary:#409eff}',
    '.frame[data-v-1]{color:red}',
    '.el-button:hover{color:blue}',
    '.frame[data-v-1] .el-button::before{animation:spin 1s}',
    '.el-button.is-loading{cursor:wait}',
    '.el-table{width:100%}',
    '@media (max-width:480px){.frame[data-v-1]{padding:0}.el-table{padding:0}}',
    '@media print{.el-dialog{display:none}}',
    '@font-face{font-family:Nunito;src:url(/assets/n.woff2)}',
    '@keyframes spin{to{transform:rotate(1turn)}}',
    '@keyframes fade{to{opacity:0}}',
    '.x:is(.frame,.y) .el-button{margin:0}',
  ].join('\n');

  it('inlines the rules the markup can use, in their order, and nothing else', () => {
    const html = withFirstScreen(page, markup, css);
    const style = /<style>([\s\S]*?)<\/style>/.exec(html)?.[1] ?? '';
    for (const kept of [
      ':root{--el-color-primary:#409eff}',
      '.frame[data-v-1]{color:red}',
      '.el-button:hover{color:blue}',
      '.frame[data-v-1] .el-button::before',
      '@media (max-width:480px){.frame[data-v-1]{padding:0}}',
      '@font-face',
      '@keyframes spin',
    ]) {
      expect(style).toContain(kept);
    }
    for (const dropped of ['.el-table', '.el-dialog', '.is-loading', '@keyframes fade', '.x:is(']) {
      expect(style).not.toContain(dropped);
    }
    expect(style.indexOf(':root')).toBeLessThan(style.indexOf('.frame[data-v-1]{color:red}'));
  });

  it('keeps the page one module script and one stylesheet, with the picture in #app', () => {
    const html = withFirstScreen(page, markup, css);
    expect(html.match(/<script type="module"/g)).toHaveLength(1);
    expect(html.match(/<link rel="stylesheet"/g)).toHaveLength(1);
    // The inline check and the styles come before the stylesheet and the script.
    expect(html.indexOf('<style>')).toBeLessThan(html.indexOf('<script type="module"'));
    expect(html).toContain(`<div id="app" data-first-screen>${markup}</div>`);
  });

  it('asks for the web fonts of the inlined rules before the first layout needs them', () => {
    const html = withFirstScreen(page, markup, css);
    expect(html).toContain(
      '<link rel="preload" href="/assets/n.woff2" as="font" type="font/woff2" crossorigin>',
    );
    expect(html.indexOf('rel="preload"')).toBeLessThan(html.indexOf('<div id="app"'));
    // Only woff2, and each file once.
    const twice =
      '@font-face{font-family:A;src:url("/assets/a.woff2") format("woff2"),url(/assets/a.woff)}' +
      '@font-face{font-family:A;font-weight:700;src:url(/assets/a.woff2)}';
    expect(fontPreloads(twice).match(/<link/g)).toHaveLength(1);
    expect(fontPreloads(twice)).not.toContain('a.woff"');
  });

  it('refuses a page without an empty #app', () => {
    expect(() => withFirstScreen(page.replace('<div id="app"></div>', ''), markup, css)).toThrow();
  });

  it('keeps a rule whose selector the matcher cannot read', () => {
    const document = new DOMParser().parseFromString('<div class="a"></div>', 'text/html');
    expect(usedCss('.b:unknown-state(x){color:red}', document)).toContain('.b:unknown-state');
  });
});
