// Local storage keys of the signed-in session. AuthService owns them; the request layer
// only reads the token, and does so here to avoid a cycle between api.ts and auth.ts.

export const STORAGE_KEYS = {
  TOKEN: 'auth_token',
  USER_ID: 'user_id',
  USER_INFO: 'user_info',
  USER_PREFERENCES: 'user_preferences',
  CART_ITEMS: 'cart_items',
} as const;

export function readStoredToken(): string | null {
  return localStorage.getItem(STORAGE_KEYS.TOKEN);
}
