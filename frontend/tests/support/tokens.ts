// Unsigned JWTs for tests: the client reads only the payload's exp claim.
function base64url(text: string): string {
  return Buffer.from(text, 'utf8').toString('base64url');
}

export function makeToken(payload: Record<string, unknown>): string {
  return [
    base64url('{"alg":"HS256","typ":"JWT"}'),
    base64url(JSON.stringify(payload)),
    'c2ln',
  ].join('.');
}

export function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}
