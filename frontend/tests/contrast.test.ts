import { describe, expect, it } from 'vitest';
import { CONTRAST_STORAGE_KEY, ContrastLook } from '@/core/contrast';

function system(matches: boolean) {
  const listeners: (() => void)[] = [];
  return {
    matches,
    addEventListener: (_: string, listener: () => void) => void listeners.push(listener),
    flip(to: boolean) {
      this.matches = to;
      listeners.forEach((l) => l());
    },
  };
}

function storage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key: string) => items.get(key) ?? null,
    setItem: (key: string, value: string) => void items.set(key, value),
  };
}

describe('the high-contrast look', () => {
  it('follows the system live until the user chooses', () => {
    const query = system(false);
    const root = document.createElement('html');
    const look = new ContrastLook({ storage: storage(), query, root });
    expect(root.dataset.look).toBe('default');
    query.flip(true);
    expect(root.dataset.look).toBe('high-contrast');
    expect(look.highContrast.value).toBe(true);
    query.flip(false);
    expect(look.highContrast.value).toBe(false);
  });

  it('the switch wins over the system and is kept for the next start', () => {
    const query = system(true);
    const kept = storage();
    const root = document.createElement('html');
    new ContrastLook({ storage: kept, query, root }).setHighContrast(false);
    expect(root.dataset.look).toBe('default');
    query.flip(false);
    query.flip(true);
    expect(root.dataset.look).toBe('default');
    expect(kept.items.get(CONTRAST_STORAGE_KEY)).toBe('off');

    // Next start: the system prefers nothing, the user had turned it on.
    const next = document.createElement('html');
    const again = new ContrastLook({
      storage: storage({ [CONTRAST_STORAGE_KEY]: 'on' }),
      query: system(false),
      root: next,
    });
    expect(next.dataset.look).toBe('high-contrast');
    expect(again.highContrast.value).toBe(true);
  });

  it('an unknown stored value or a refusing storage leaves it to the system', () => {
    const root = document.createElement('html');
    new ContrastLook({
      storage: storage({ [CONTRAST_STORAGE_KEY]: 'maybe' }),
      query: system(true),
      root,
    });
    expect(root.dataset.look).toBe('high-contrast');
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    const look = new ContrastLook({ storage: refusing, query: system(false), root });
    look.setHighContrast(true);
    expect(root.dataset.look).toBe('high-contrast');
  });
});
