// Direct calls to the test service for the account journeys: what a phone or another
// device does on the service while the client is open.
import { SERVICE_ORIGIN } from './env';

interface Envelope<T> {
  code: number;
  msg: string;
  data: T;
}

export async function serviceApi<T>(
  token: string,
  method: 'GET' | 'POST',
  path: string,
  body?: unknown,
): Promise<T> {
  const response = await fetch(`${SERVICE_ORIGIN}/api${path}`, {
    method,
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${path}: HTTP ${response.status}`);
  const reply = (await response.json()) as Envelope<T>;
  if (reply.code !== 0) throw new Error(`${method} ${path}: code ${reply.code} ${reply.msg}`);
  return reply.data;
}

/** Posts one of the simulated pages' forms, as the person in front of it would. */
export async function submitForm(path: string, fields: Record<string, string>): Promise<string> {
  const response = await fetch(SERVICE_ORIGIN + path, {
    method: 'POST',
    body: new URLSearchParams(fields),
    redirect: 'manual',
  });
  const text = await response.text();
  if (response.status >= 400) throw new Error(`POST ${path}: HTTP ${response.status} ${text}`);
  return text;
}

export interface Points {
  browse_points: number;
  download_points: number;
}

export function pointsOf(token: string): Promise<Points> {
  return serviceApi<Points>(token, 'GET', '/point/info');
}

/** Watches one advertisement through the user's browse-points QR code: one point more. */
export async function earnBrowsePoint(token: string): Promise<void> {
  const codes = await serviceApi<{ qrcode_browse_url: string }>(token, 'GET', '/user/qrcodes');
  const ticket = new URL(codes.qrcode_browse_url).searchParams.get('ticket');
  if (!ticket) throw new Error('no ticket in the browse QR code');
  await submitForm('/ad/complete', { ticket });
}

/** Buys the first package and pays it on the simulated WeChat Pay page. */
export async function buyPackage(token: string): Promise<string> {
  const packages = await serviceApi<{ list: { id: number | string }[] }>(token, 'GET', '/packages');
  const order = await serviceApi<{ order_no: string }>(token, 'POST', '/orders', {
    package_id: packages.list[0].id,
    payment_method: 'wechat',
  });
  await serviceApi(token, 'POST', `/orders/${order.order_no}/payment`, { client_type: 'web' });
  const page = await submitForm('/pay/confirm', { order_no: order.order_no });
  if (!page.includes('支付成功')) throw new Error(`payment not confirmed: ${page}`);
  return order.order_no;
}
