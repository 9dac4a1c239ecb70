// Attributes the built page's first screen carries (tooling/firstScreen.ts); the app removes
// those on #app when it mounts over the picture.
/** On #app while it holds the prerendered picture. */
export const FIRST_SCREEN_ATTRIBUTE = 'data-first-screen';
/** On <html>, set by the inline check when a stored session will skip the sign-in view. */
export const STORED_SESSION_ATTRIBUTE = 'data-stored-session';
/** On #app, set by the inline script that put a stored user into the picture's user card. */
export const STORED_USER_ATTRIBUTE = 'data-stored-user';
