// Live regions for screen readers. Two regions exist from start-up on, so that text written
// into them later is announced: polite for news, assertive for errors.
export type Politeness = 'polite' | 'assertive';

const regions = new Map<Politeness, HTMLElement>();

function region(politeness: Politeness): HTMLElement {
  let element = regions.get(politeness);
  if (!element || !element.isConnected) {
    element = document.createElement('div');
    element.className = 'sr-only';
    element.dataset.liveRegion = politeness;
    element.setAttribute('aria-live', politeness);
    element.setAttribute('aria-atomic', 'true');
    element.setAttribute('role', politeness === 'assertive' ? 'alert' : 'status');
    document.body.appendChild(element);
    regions.set(politeness, element);
  }
  return element;
}

/** Creates both regions; called once when the page starts. */
export function installLiveRegions(): void {
  region('polite');
  region('assertive');
}

/** Speaks a text; the same text twice in a row is spoken twice. */
export function announce(text: string, politeness: Politeness = 'polite'): void {
  const element = region(politeness);
  element.textContent = '';
  // A change in a later task is a change the reader notices, even for the same text.
  setTimeout(() => {
    element.textContent = text;
  }, 50);
}
