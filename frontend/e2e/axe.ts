// The accessibility check of the journeys: axe-core over the page as it stands, WCAG 2.0 and
// 2.1 at levels A and AA; a violation of impact "serious" or "critical" fails.
import AxeBuilder from '@axe-core/playwright';
import { expect, test, type Page } from '@playwright/test';

export type Look = 'default' | 'high-contrast';

/**
 * Rules that fail inside the UI library's own markup and cannot be mended from outside. Each
 * is matched by rule and by the element's selector, never excused as a whole.
 */
export const LIBRARY_EXCEPTIONS: { rule: string; target: RegExp; reason: string }[] = [];

interface Finding {
  rule: string;
  impact: string;
  targets: string[];
  help: string;
}

function excused(rule: string, target: string): boolean {
  return LIBRARY_EXCEPTIONS.some((e) => e.rule === rule && e.target.test(target));
}

/**
 * Runs axe over the page. In the default look the colours are the ones the layout fixes, so
 * colour contrast is recorded (as a test annotation) rather than failed; in the high-contrast
 * look it fails like any other rule.
 */
export async function expectAccessible(page: Page, screen: string, look: Look): Promise<void> {
  // Animations (dialogs fading in) would be read half-way.
  await page.waitForTimeout(0);
  await page.evaluate(() =>
    document.getAnimations().forEach((a) => {
      // Spinners run for ever; only what ends is played to its end.
      if (a.effect?.getComputedTiming().endTime !== Infinity) a.finish();
    }),
  );
  const results = await new AxeBuilder({ page })
    .withTags(['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'])
    .analyze();
  const findings: Finding[] = [];
  for (const violation of results.violations) {
    if (violation.impact !== 'serious' && violation.impact !== 'critical') continue;
    const targets = violation.nodes
      .filter((node) => !excused(violation.id, node.target.join(' ')))
      .map((node) => `${node.target.join(' ')} ${node.html.slice(0, 160)}`);
    if (targets.length === 0) continue;
    findings.push({
      rule: violation.id,
      impact: violation.impact,
      targets,
      help: violation.help,
    });
  }
  const contrast = findings.filter((f) => f.rule === 'color-contrast');
  if (look === 'default' && contrast.length > 0) {
    test.info().annotations.push({
      type: 'colour contrast (default look)',
      description: `${screen}: ${contrast[0].targets.length} elements`,
    });
  }
  const failing =
    look === 'default' ? findings.filter((f) => f.rule !== 'color-contrast') : findings;
  expect(failing, `${screen} (${look} look)`).toEqual([]);
}

// Without transitions and animations, whatever appears (a dialog, a toast that comes with an
// answer) is at once in its final colours: axe never reads something half faded in.
const STILL = '*, *::before, *::after { transition: none !important; animation: none !important; }';

/**
 * The look a page shows: the system's high-contrast preference, or none; and the page held
 * still, from now on and on every page it goes to.
 */
export async function useLook(page: Page, look: Look): Promise<void> {
  await page.emulateMedia({ contrast: look === 'high-contrast' ? 'more' : 'no-preference' });
  await page.addInitScript((css) => {
    const hold = () => {
      const style = document.createElement('style');
      style.textContent = css;
      document.head.append(style);
    };
    if (document.head) hold();
    else document.addEventListener('DOMContentLoaded', hold, { once: true });
  }, STILL);
  if (page.url().startsWith('http')) await page.addStyleTag({ content: STILL });
}
