// Loads a view's module on first use, after preloading the scripts and stylesheets the
// build listed for it (tooling/routePreloads.ts). Each file is requested once per page.

export type PreloadTable = Readonly<Record<string, readonly string[]>>;

export interface ViewLoader {
  loadView<T>(name: string, importer: () => Promise<T>): Promise<T>;
  preload(href: string): Promise<void>;
  /** What every view but those in `except` waits for before it loads (started on first need). */
  requireBefore(prerequisite: () => Promise<unknown>, except: readonly string[]): void;
}

function hasLink(doc: Document, href: string, stylesheet: boolean): boolean {
  for (const link of Array.from(doc.getElementsByTagName('link'))) {
    if (link.getAttribute('href') === href && (!stylesheet || link.rel === 'stylesheet')) {
      return true;
    }
  }
  return false;
}

// The document is looked up on first use, so that the module also loads where there is none
// (the first screen is rendered to markup at build time).
export function createViewLoader(table: PreloadTable, page?: Document): ViewLoader {
  const requested = new Map<string, Promise<void>>();

  function preload(href: string): Promise<void> {
    const doc = page ?? document;
    const known = requested.get(href);
    if (known) return known;
    const stylesheet = href.endsWith('.css');
    if (hasLink(doc, href, stylesheet)) {
      requested.set(href, Promise.resolve());
      return Promise.resolve();
    }
    const link = doc.createElement('link');
    link.rel = stylesheet ? 'stylesheet' : 'modulepreload';
    if (!stylesheet) link.setAttribute('as', 'script');
    link.crossOrigin = '';
    link.href = href;
    let done: Promise<void>;
    if (stylesheet) {
      done = new Promise<void>((resolve, reject) => {
        link.addEventListener('load', () => resolve());
        link.addEventListener('error', () => {
          // Forget the failure, so that the next navigation to the view tries again.
          requested.delete(href);
          link.remove();
          reject(new Error(`Unable to preload CSS for ${href}`));
        });
      });
    } else {
      done = Promise.resolve();
    }
    requested.set(href, done);
    doc.head.appendChild(link);
    return done;
  }

  let before: { prerequisite: () => Promise<unknown>; except: readonly string[] } | null = null;

  function requireBefore(prerequisite: () => Promise<unknown>, except: readonly string[]): void {
    before = { prerequisite, except };
  }

  async function loadView<T>(name: string, importer: () => Promise<T>): Promise<T> {
    const waits: Promise<unknown>[] = (table[name] ?? []).map(preload);
    if (before && !before.except.includes(name)) waits.push(before.prerequisite());
    await Promise.all(waits);
    return importer();
  }

  return { loadView, preload, requireBefore };
}

export const viewLoader = createViewLoader(JSON.parse(__LUMORA_ROUTE_PRELOADS__) as PreloadTable);
export const loadView = viewLoader.loadView;
