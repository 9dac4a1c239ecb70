import { beforeEach, describe, expect, it } from 'vitest';
import { storedUserScript } from '@/tooling/firstScreenPage';

// The prerendered card as the frame draws it for a visitor.
const CARD =
  '<div id="app" data-first-screen><div class="user-info-card">' +
  '<span class="el-avatar el-avatar--icon el-avatar--circle user-avatar"><i class="el-icon">' +
  '<svg></svg></i></span><div class="nickname">普通用户</div></div></div>';

/** Runs the page's inline script after #app, as the page does. */
function runWith(storedUser: string | null) {
  document.body.innerHTML = CARD;
  localStorage.clear();
  if (storedUser !== null) localStorage.setItem('user_info', storedUser);
  new Function(storedUserScript())();
  const avatar = document.querySelector('.user-avatar')!;
  return {
    name: document.querySelector('.nickname')!.textContent,
    picture: avatar.querySelector('img')?.getAttribute('src') ?? null,
    icon: avatar.classList.contains('el-avatar--icon') && !!avatar.querySelector('svg'),
    // Marked as changed, so that the app draws its own card rather than take this one over.
    marked: document.getElementById('app')!.hasAttribute('data-stored-user'),
  };
}

beforeEach(() => localStorage.clear());

describe("the picture's user card with a stored user", () => {
  const user = JSON.stringify({ nickname: '测速同学', avatar: 'https://cdn.test/a.png' });

  it("shows the stored user's name and picture before the app mounts", () => {
    expect(runWith(user)).toEqual({
      name: '测速同学',
      picture: 'https://cdn.test/a.png',
      icon: false,
      marked: true,
    });
  });

  it.each([
    ['no stored user', null],
    ['a stored user that is not JSON', '{nick'],
    ['a picture that is not a web address, and no name', '{"avatar":"javascript:x"}'],
  ])('keeps the visitor card with %s', (_, stored) => {
    expect(runWith(stored)).toEqual({ name: '普通用户', picture: null, icon: true, marked: false });
  });

  it('goes back to the default icon when the picture cannot load', () => {
    runWith(user);
    document.querySelector('.user-avatar img')!.dispatchEvent(new Event('error'));
    const avatar = document.querySelector('.user-avatar')!;
    expect(avatar.querySelector('img')).toBeNull();
    expect(avatar.classList.contains('el-avatar--icon')).toBe(true);
    expect(avatar.querySelector('svg')).not.toBeNull();
  });
});
