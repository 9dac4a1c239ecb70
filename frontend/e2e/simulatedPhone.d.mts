export function signInThroughPhone(
  serviceOrigin: string,
  openid: string,
  nickname: string,
): Promise<{
  token: string;
  user: { id: number | string; nickname?: string; [field: string]: unknown };
}>;
