// Signing in through the service's simulated WeChat pages, as a phone would: a QR session is
// asked for, scanned and confirmed, and its status then carries the session the client gets.
// Plain JavaScript, so that the journeys and the benchmarks (run by Node directly) share it.

async function envelope(response, what) {
  if (!response.ok) throw new Error(`${what}: HTTP ${response.status}`);
  const body = await response.json();
  if (body.code !== 0) throw new Error(`${what}: code ${body.code} ${body.msg}`);
  return body.data;
}

async function postForm(serviceOrigin, path, fields) {
  const response = await fetch(serviceOrigin + path, {
    method: 'POST',
    body: new URLSearchParams(fields),
    redirect: 'manual',
  });
  // The simulated page answers a form post with a page or a redirect back to itself.
  if (response.status >= 400) throw new Error(`POST ${path}: HTTP ${response.status}`);
}

/** @returns {Promise<{ token: string, user: { id: number | string, nickname?: string } }>} */
export async function signInThroughPhone(serviceOrigin, openid, nickname) {
  const qr = await envelope(
    await fetch(`${serviceOrigin}/api/auth/wechat/qrcode`),
    'wechat qrcode',
  );
  await postForm(serviceOrigin, '/wechat/connect/scan', { state: qr.state });
  await postForm(serviceOrigin, '/wechat/connect/confirm', { state: qr.state, openid, nickname });
  const status = await envelope(
    await fetch(`${serviceOrigin}/api/auth/wechat/status?state=${qr.state}`),
    'wechat status',
  );
  if (status.status !== 'confirmed' || !status.token || !status.user) {
    throw new Error(`wechat status: unexpected ${JSON.stringify(status.status)}`);
  }
  return { token: status.token, user: status.user };
}
