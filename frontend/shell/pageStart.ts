// What the page's inline script does, before any module has loaded, when a stored session opens
// the app on its start page (tooling/firstScreenPage.ts): starts the catalogue's opening
// requests, each once the one before it has answered, and preloads the catalogue view's files,
// the pictures its rows draw and the user's picture (the frame shows it).
// The request layer takes the answers (core/pageStart.ts). The page runs this function's own
// text, so it must stay self-contained: no imports, nothing from outside its parameters.
export function startPage(
  urls: string[],
  preloads: Array<[href: string, rel: string, as: string]>,
  token: string,
  storedUser: string | null,
  win: Window = window,
): void {
  const init = { headers: { Authorization: 'Bearer ' + token } };
  const requests: Record<string, Promise<Response>> = {};
  let previous: Promise<Response> | null = null;
  for (const url of urls) {
    const send = (): Promise<Response> => win.fetch(url, init);
    const request: Promise<Response> = previous ? previous.then(send, send) : send();
    // A failure is the taker's to report; one nobody takes is no error of the page.
    request.catch(() => undefined);
    requests[url] = request;
    previous = request;
  }
  win.__lumoraPageStart = { token, requests };
  const links = preloads.slice();
  let avatar: unknown = null;
  try {
    avatar = (JSON.parse(storedUser ?? '{}') as { avatar?: unknown } | null)?.avatar;
  } catch {
    avatar = null;
  }
  if (typeof avatar === 'string' && /^https?:\/\//.test(avatar))
    links.push([avatar, 'preload', 'image']);
  for (const [href, rel, as] of links) {
    const link = win.document.createElement('link');
    link.rel = rel;
    if (as) link.setAttribute('as', as);
    link.href = href;
    win.document.head.appendChild(link);
  }
}
