// The frame's prerendered user card shows a visitor: the default name and picture. The app
// shows the stored user's name and picture there (whenever one is stored) as soon as it mounts;
// putting them into the picture before the first paint keeps the card from changing under the
// user's eyes a moment after the window opens (tooling/firstScreenPage.ts runs it inline, right
// after #app). A card changed so is marked on #app with `marker`: the app then draws its own
// rather than take the picture over. The page runs this function's own text: it must stay
// self-contained.
export function fillStoredUser(storedUser: string | null, doc: Document, marker: string): void {
  let user: { nickname?: unknown; avatar?: unknown } | null = null;
  try {
    user = JSON.parse(storedUser ?? 'null') as { nickname?: unknown; avatar?: unknown } | null;
  } catch {
    return;
  }
  const card = doc.querySelector('#app .user-info-card');
  if (!card || !user || typeof user !== 'object') return;
  const changed = () => doc.getElementById('app')?.setAttribute(marker, '');
  const name = card.querySelector('.nickname');
  if (name && typeof user.nickname === 'string' && user.nickname) {
    name.textContent = user.nickname;
    changed();
  }
  const avatar = card.querySelector('.user-avatar');
  if (avatar && typeof user.avatar === 'string' && /^https?:\/\//.test(user.avatar)) {
    // As the UI library's avatar draws a picture; the default icon again if it cannot load,
    // as the avatar itself falls back.
    const icon = Array.from(avatar.childNodes);
    const picture = doc.createElement('img');
    picture.alt = '用户头像';
    picture.style.objectFit = 'cover';
    picture.onerror = () => {
      avatar.classList.add('el-avatar--icon');
      avatar.replaceChildren(...icon);
    };
    picture.src = user.avatar;
    avatar.classList.remove('el-avatar--icon');
    avatar.replaceChildren(picture);
    changed();
  }
}
