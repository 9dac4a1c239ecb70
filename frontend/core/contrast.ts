// The two looks: the default one and a high-contrast one. The system's preference
// (prefers-contrast: more) decides, live, until the user flips the "高对比度" switch, whose
// choice is kept in local storage across restarts and wins from then on. The look is one
// attribute on the root element; the colours of each look are set in global.css.
import { ref, type Ref } from 'vue';

export const CONTRAST_STORAGE_KEY = 'lumora_high_contrast';
export const CONTRAST_QUERY = '(prefers-contrast: more)';

/** The user's own choice, or null while the system decides. */
export type ContrastChoice = boolean | null;

export function readChoice(storage: Pick<Storage, 'getItem'>): ContrastChoice {
  const value = storage.getItem(CONTRAST_STORAGE_KEY);
  return value === 'on' ? true : value === 'off' ? false : null;
}

export function isHighContrast(choice: ContrastChoice, systemPrefersMore: boolean): boolean {
  return choice ?? systemPrefersMore;
}

/**
 * The look to start in, worked out before the first paint by an inline script of the index
 * page (tooling/firstScreenPage.ts), so the prerendered frame is drawn in it from the start.
 * Self-contained: it runs as its own text, with the key and the query passed in.
 */
export function startingLook(
  storage: Pick<Storage, 'getItem'>,
  key: string,
  systemPrefersMore: () => boolean,
): 'high-contrast' | 'default' {
  const value = storage.getItem(key);
  const on = value === 'on' ? true : value === 'off' ? false : systemPrefersMore();
  return on ? 'high-contrast' : 'default';
}

/** The system's preference: a media query list, or a stand-in where there is none. */
export interface SystemPreference {
  readonly matches: boolean;
  addEventListener(type: 'change', listener: () => void): void;
}

export interface ContrastDeps {
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  query: SystemPreference;
  root: HTMLElement;
}

export class ContrastLook {
  /** True while the high-contrast look is shown. */
  readonly highContrast: Ref<boolean>;
  private choice: ContrastChoice;

  constructor(private readonly deps: ContrastDeps) {
    let choice: ContrastChoice = null;
    try {
      choice = readChoice(deps.storage);
    } catch {
      // Storage refused: the system decides.
    }
    this.choice = choice;
    this.highContrast = ref(isHighContrast(choice, deps.query.matches));
    this.apply();
    deps.query.addEventListener('change', () => this.apply());
  }

  /** The switch: the user's choice, kept across restarts. */
  setHighContrast(on: boolean): void {
    this.choice = on;
    try {
      this.deps.storage.setItem(CONTRAST_STORAGE_KEY, on ? 'on' : 'off');
    } catch {
      // Not kept, but still shown for this run.
    }
    this.apply();
  }

  private apply(): void {
    const on = isHighContrast(this.choice, this.deps.query.matches);
    this.highContrast.value = on;
    this.deps.root.dataset.look = on ? 'high-contrast' : 'default';
  }
}

let look: ContrastLook | null = null;

/** The page's one look, created when the page starts. */
export function useContrastLook(): ContrastLook {
  look ??= new ContrastLook({
    storage: window.localStorage,
    // A web view without media queries has no system preference to follow.
    query:
      typeof window.matchMedia === 'function'
        ? window.matchMedia(CONTRAST_QUERY)
        : { matches: false, addEventListener: () => undefined },
    root: document.documentElement,
  });
  return look;
}
