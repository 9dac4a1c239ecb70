// The built index page with the first screen in it: the prerendered markup in #app, the style
// rules it uses inlined ahead of the stylesheet, and the inline check of the stored session.
// The page keeps its shape: one module script and one stylesheet, both referenced in the head.
import postcss, { type AtRule, type Container, type Rule } from 'postcss';
import { JSDOM } from 'jsdom';
import {
  FIRST_SCREEN_ATTRIBUTE,
  STORED_SESSION_ATTRIBUTE,
  STORED_USER_ATTRIBUTE,
} from '../shell/firstScreenMarkers';
import { holdPictureClicks } from '../shell/pictureTakeOver';
import { storedSessionValid } from '../shell/storedSession';
import { startPage } from '../shell/pageStart';
import { fillStoredUser } from '../shell/storedUserCard';
import { STORAGE_KEYS } from '../core/storageKeys';
import { CONTRAST_QUERY, CONTRAST_STORAGE_KEY, startingLook } from '../core/contrast';

// States the first screen is not in: a selector that needs one of them is checked without it,
// since the rule must come along for when the state arrives while the picture still shows.
const STATE_PSEUDO =
  /::?(?:hover|active|focus|focus-visible|focus-within|visited|link|checked|disabled|enabled|placeholder-shown|before|after|placeholder|selection|marker|first-line|first-letter|-webkit-[a-z-]+|-moz-[a-z-]+)\b(?:\([^)]*\))?/g;

// The look is a state of the root element the picture may be drawn in (set before the first
// paint): its rules are checked as if the root were in it.
const LOOK_ATTRIBUTE = /\[data-look(?:[~|^$*]?=[^\]]*)?\]/g;

function selectorUsed(document: Document, selector: string): boolean {
  const plain = selector.replace(STATE_PSEUDO, '').replace(LOOK_ATTRIBUTE, '').trim();
  if (plain === '' || /[>+~]$/.test(plain)) return true;
  try {
    return document.querySelector(plain) !== null;
  } catch {
    // A selector the matcher cannot read is kept: a rule too many costs bytes, a rule too few
    // a different picture.
    return true;
  }
}

function prune(container: Container, document: Document): void {
  container.each((node) => {
    if (node.type === 'rule') {
      const rule = node as Rule;
      // Keyframe steps live inside @keyframes, which is decided as a whole.
      if (!rule.selectors.some((selector) => selectorUsed(document, selector))) rule.remove();
    } else if (node.type === 'atrule') {
      const at = node as AtRule;
      const name = at.name.toLowerCase();
      if (name === 'media' || name === 'supports' || name === 'layer' || name === 'container') {
        if (at.nodes) {
          prune(at, document);
          if (at.nodes.length === 0) at.remove();
        }
      } else if (name === 'charset') {
        at.remove();
      }
    }
  });
}

/** The rules of `css` that can apply to the markup in `document`, in their order, with every
 *  @font-face and the @keyframes that the kept rules name. */
export function usedCss(css: string, document: Document): string {
  const root = postcss.parse(css);
  const keyframes: AtRule[] = [];
  root.walkAtRules(/keyframes$/i, (at) => {
    keyframes.push(at);
    at.remove();
  });
  prune(root, document);
  const kept = root.toString();
  for (const at of keyframes) {
    if (new RegExp(`\\b${at.params.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\b`).test(kept)) {
      root.append(at);
    }
  }
  return root.toString();
}

/** The inline script that marks a stored session before the first paint. */
export function storedSessionScript(): string {
  return (
    `try{if((${storedSessionValid.toString()})(localStorage,Date.now()/1000))` +
    `document.documentElement.setAttribute(${JSON.stringify(STORED_SESSION_ATTRIBUTE)},'')}` +
    `catch(e){}`
  );
}

/** The inline script, right after #app, that puts the stored user into the picture's user
 *  card before the first paint, as the app shows it once mounted. */
export function storedUserScript(): string {
  return (
    `try{(${fillStoredUser.toString()})` +
    `(localStorage.getItem(${JSON.stringify(STORAGE_KEYS.USER_INFO)}),document,` +
    `${JSON.stringify(STORED_USER_ATTRIBUTE)})}catch(e){}`
  );
}

/** What a stored session's start asks for ahead of the modules: the catalogue's opening
 *  requests in their order, and the catalogue view's scripts and stylesheets. */
export interface PageStartPlan {
  urls: string[];
  preloads: string[];
}

/** The file extensions of the pictures the build finds in stylesheets and preloads. */
export const PICTURE_EXTENSIONS = 'png|jpe?g|gif|webp|svg';
const PICTURE_FILE = new RegExp(`\\.(?:${PICTURE_EXTENSIONS})$`, 'i');

/** How the page asks for a file ahead: [href, rel, as]. */
function preloadLink(href: string): [string, string, string] {
  if (href.endsWith('.css')) return [href, 'preload', 'style'];
  if (PICTURE_FILE.test(href)) return [href, 'preload', 'image'];
  return [href, 'modulepreload', ''];
}

/** The inline script that, after the stored-session check and only when it marked one, starts
 *  `plan` when the app opens on its start page (which shows the catalogue to a session). */
export function pageStartScript(plan: PageStartPlan): string {
  return (
    `try{if(document.documentElement.hasAttribute(${JSON.stringify(STORED_SESSION_ATTRIBUTE)})` +
    `&&location.pathname==="/"&&!location.search)(${startPage.toString()})` +
    `(${JSON.stringify(plan.urls)},${JSON.stringify(plan.preloads.map(preloadLink))},` +
    `localStorage.getItem(${JSON.stringify(STORAGE_KEYS.TOKEN)}),` +
    `localStorage.getItem(${JSON.stringify(STORAGE_KEYS.USER_INFO)}),window)}catch(e){}`
  );
}

/** The inline script that keeps the picture's links and buttons still until the app has
 *  taken it over. */
export function pictureClicksScript(): string {
  return `try{(${holdPictureClicks.toString()})(document,${JSON.stringify(FIRST_SCREEN_ATTRIBUTE)})}catch(e){}`;
}

/** The inline script that sets the look (data-look on the root) before the first paint. */
export function startingLookScript(): string {
  return (
    `try{document.documentElement.setAttribute('data-look',(${startingLook.toString()})` +
    `(localStorage,${JSON.stringify(CONTRAST_STORAGE_KEY)},function(){` +
    `return typeof matchMedia==='function'&&matchMedia(${JSON.stringify(CONTRAST_QUERY)}).matches}))}` +
    `catch(e){}`
  );
}

/** Preloads of the web fonts (their woff2 files) that the kept rules declare. Otherwise they
 *  are asked for only when the first layout sets text in them, one after another. */
export function fontPreloads(css: string): string {
  const urls = new Set<string>();
  postcss.parse(css).walkAtRules(/^font-face$/i, (at) => {
    at.walkDecls('src', (decl) => {
      const woff2 = /url\(\s*["']?([^"')]+\.woff2)["']?\s*\)/i.exec(decl.value);
      if (woff2) urls.add(woff2[1]);
    });
  });
  return [...urls]
    .map((url) => `<link rel="preload" href="${url}" as="font" type="font/woff2" crossorigin>`)
    .join('');
}

/** The page with `markup` in #app and the styles it uses inlined ahead of the stylesheet. */
export function withFirstScreen(
  html: string,
  markup: string,
  css: string,
  plan: PageStartPlan = { urls: [], preloads: [] },
): string {
  const app = '<div id="app"></div>';
  if (!html.includes(app)) throw new Error('first screen: index.html has no empty #app');
  // Not inert: the app takes these very elements over, and making them live again would have
  // WebKit style and lay out the whole page a second time. Their clicks are held instead.
  const body =
    `<div id="app" ${FIRST_SCREEN_ATTRIBUTE}>${markup}</div>` +
    `<script>${storedUserScript()}</script>`;
  const document = new JSDOM(html.replace(app, body)).window.document;
  const hide =
    `[${STORED_SESSION_ATTRIBUTE}] #app[${FIRST_SCREEN_ATTRIBUTE}] .view-outlet>*` +
    `{display:none}`;
  const used = usedCss(css, document);
  const head =
    `<script>${storedSessionScript()}${startingLookScript()}${pictureClicksScript()}` +
    `${plan.urls.length || plan.preloads.length ? pageStartScript(plan) : ''}</script>` +
    `${fontPreloads(used)}<style>${used}${hide}</style>`;
  const firstLink = html.search(/<link rel="stylesheet"|<script type="module"/);
  const at = firstLink === -1 ? html.indexOf('</head>') : firstLink;
  return (html.slice(0, at) + head + html.slice(at)).replace(app, body);
}
