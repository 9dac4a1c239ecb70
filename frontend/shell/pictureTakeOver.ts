// The built page's picture of the first screen (tooling/firstScreen.ts) is markup the app can
// take over as it stands (hydration) rather than draw anew: the same elements stay, so WebKit
// styles and lays the page out once, not twice (the second time cost the web process about
// 9 MiB that it kept). That holds only while the picture is exactly what the app will draw.
import {
  FIRST_SCREEN_ATTRIBUTE,
  STORED_SESSION_ATTRIBUTE,
  STORED_USER_ATTRIBUTE,
} from './firstScreenMarkers';

/** The route the picture shows: the sign-in view a visitor lands on. */
const PICTURE_ROUTE = '/login';

/**
 * Whether the app may take the page's picture over as its own markup: the picture is there,
 * the inline scripts left it as the build drew it (a stored session hides its view, a stored
 * user fills the card), and the app opens on the screen it shows.
 */
export function canTakeOver(doc: Document, path: string): boolean {
  const root = doc.getElementById('app');
  return (
    !!root &&
    root.hasAttribute(FIRST_SCREEN_ATTRIBUTE) &&
    !root.hasAttribute(STORED_USER_ATTRIBUTE) &&
    !doc.documentElement.hasAttribute(STORED_SESSION_ATTRIBUTE) &&
    path === PICTURE_ROUTE
  );
}

/**
 * Until the app has taken the picture over, its links and buttons are markup without the app
 * behind them: a click (or Enter, which clicks) would follow a menu link out of the app's only
 * page. Such clicks do nothing until then; after, the listeners take themselves away. The page
 * runs this function's own text (tooling/firstScreenPage.ts): it must stay self-contained.
 */
export function holdPictureClicks(doc: Document, attribute: string): void {
  const picture = '#app[' + attribute + ']';
  const hold = (event: Event): void => {
    if (!doc.querySelector(picture)) {
      doc.removeEventListener('click', hold, true);
      doc.removeEventListener('auxclick', hold, true);
      return;
    }
    const target = event.target as Element | null;
    if (target && typeof target.closest === 'function' && target.closest(picture)) {
      event.preventDefault();
    }
  };
  doc.addEventListener('click', hold, true);
  doc.addEventListener('auxclick', hold, true);
}
