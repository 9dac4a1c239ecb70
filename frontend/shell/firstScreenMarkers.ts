// Attributes the built page's first screen carries (tooling/firstScreen.ts); the app removes
// them when it mounts over the picture.
/** On #app while it holds the prerendered picture. */
export const FIRST_SCREEN_ATTRIBUTE = 'data-first-screen';
/** On <html>, set by the inline check when a stored session will skip the sign-in view. */
export const STORED_SESSION_ATTRIBUTE = 'data-stored-session';
