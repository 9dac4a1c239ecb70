// Reading a response body as it arrives, so a long download can show how far it has got.

export interface Progress {
  received: number;
  /** From Content-Length; null when the service sends none (the bar is indeterminate). */
  total: number | null;
}

/** The declared length of a response, or null when it is missing or not a plain number. */
export function declaredLength(response: Response): number | null {
  const text = response.headers.get('Content-Length');
  if (text === null || !/^\d+$/.test(text.trim())) return null;
  return Number(text.trim());
}

/**
 * Reads `response` to the end, reporting after every chunk. An aborted request (the signal
 * given to fetch) rejects the pending read, and so this call, with the AbortError.
 */
export async function readWithProgress(
  response: Response,
  onProgress: (progress: Progress) => void,
): Promise<Blob> {
  const total = declaredLength(response);
  const type = response.headers.get('Content-Type') ?? '';
  if (!response.body) {
    const blob = await response.blob();
    onProgress({ received: blob.size, total });
    return blob;
  }
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let received = 0;
  onProgress({ received, total });
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    chunks.push(value);
    received += value.byteLength;
    onProgress({ received, total });
  }
  return new Blob(chunks as BlobPart[], type ? { type } : {});
}

/** Bytes per second over a sliding window of recent samples. */
export class SpeedMeter {
  private samples: Array<{ at: number; bytes: number }> = [];

  constructor(private readonly windowMs = 2000) {}

  sample(at: number, bytes: number): number {
    this.samples.push({ at, bytes });
    while (this.samples.length > 2 && at - this.samples[0].at > this.windowMs) this.samples.shift();
    const first = this.samples[0];
    const seconds = (at - first.at) / 1000;
    return seconds > 0 ? Math.max(0, (bytes - first.bytes) / seconds) : 0;
  }
}
