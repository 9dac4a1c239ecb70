import { afterEach, describe, expect, it } from 'vitest';
import { canTakeOver } from '@/shell/pictureTakeOver';
import { pictureClicksScript } from '@/tooling/firstScreenPage';

const PICTURE =
  '<div id="app" data-first-screen><nav><a class="menu-item" href="/dashboard">仪表盘</a></nav>' +
  '<button class="login-button" type="button">微信登录</button></div><a id="outside" href="/x">x</a>';

afterEach(() => {
  document.documentElement.removeAttribute('data-stored-session');
  document.body.innerHTML = '';
});

describe('whether the app takes the picture over', () => {
  // #app's attributes, a stored session marked on <html>, the route the app opens on
  const cases: [string, string, boolean, string, boolean][] = [
    ['the untouched sign-in picture', 'data-first-screen', false, '/login', true],
    ['no picture (the page built without one)', '', false, '/login', false],
    ['a stored session (the picture is only the frame)', 'data-first-screen', true, '/exam', false],
    [
      'a stored session that opens on sign-in after all',
      'data-first-screen',
      true,
      '/login',
      false,
    ],
    [
      'a stored user filled into the card',
      'data-first-screen data-stored-user',
      false,
      '/login',
      false,
    ],
    ['another route than the picture shows', 'data-first-screen', false, '/dashboard', false],
  ];
  it.each(cases)('%s', (_, attributes, storedSession, path, expected) => {
    document.body.innerHTML = `<div id="app" ${attributes}><div class="app-container"></div></div>`;
    if (storedSession) document.documentElement.setAttribute('data-stored-session', '');
    expect(canTakeOver(document, path)).toBe(expected);
  });
});

describe("the picture's clicks, as the page's inline script holds them", () => {
  /** Whether the page held the click; the test then keeps the link from navigating itself. */
  function click(selector: string): boolean {
    let held = false;
    const record = (event: Event) => {
      held = event.defaultPrevented;
      event.preventDefault();
    };
    window.addEventListener('click', record);
    document
      .querySelector(selector)!
      .dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    window.removeEventListener('click', record);
    return held;
  }

  it('does nothing for a link or button of the picture, until the app has taken it over', () => {
    document.body.innerHTML = PICTURE;
    new Function(pictureClicksScript())();
    expect(click('.menu-item')).toBe(true);
    expect(click('.login-button')).toBe(true);
    // Outside the picture, clicks are the page's own.
    expect(click('#outside')).toBe(false);

    document.getElementById('app')!.removeAttribute('data-first-screen');
    expect(click('.menu-item')).toBe(false);
    // The listeners are gone with the picture: a new picture-like #app is not held any more.
    document.getElementById('app')!.setAttribute('data-first-screen', '');
    expect(click('.menu-item')).toBe(false);
  });
});
