// Whether local storage holds a session the app will treat as signed in: a token whose
// payload, when it is a JWT with an expiry, has not expired (AuthService.isLoggedIn's rule).
// The page runs this as an inline script before its first paint (tooling/firstScreen.ts), so
// it must stay self-contained: no imports, nothing from outside its parameters.
export function storedSessionValid(storage: Pick<Storage, 'getItem'>, nowSeconds: number): boolean {
  const token = storage.getItem('auth_token');
  if (!token) return false;
  const parts = token.split('.');
  if (parts.length !== 3) return true;
  try {
    const base64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    const padded = base64 + '='.repeat((4 - (base64.length % 4)) % 4);
    const exp = (JSON.parse(atob(padded)) as { exp?: unknown }).exp;
    return !(typeof exp === 'number' && exp !== 0 && exp < nowSeconds);
  } catch {
    return true;
  }
}
