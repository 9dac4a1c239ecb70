// The profile page's two QR images (the service's public page and its customer-service
// address) are made from the build settings whenever Vite starts, so every build shows
// the addresses it was built for. The files are generated, not kept in git.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import jpeg from 'jpeg-js';
import QRCode from 'qrcode';
import type { Plugin } from 'vite';
import type { LumoraBuildSettings } from './buildSettings';

export const QR_IMAGE_WIDTH = 645;
export const QR_IMAGE_HEIGHT = 679;
const QUIET_ZONE_MODULES = 4;

/** A white 645 × 679 JPEG with the QR code of `text` centred in it. */
export function renderQrJpeg(text: string): Buffer {
  const { modules } = QRCode.create(text, { errorCorrectionLevel: 'M' });
  const span = modules.size + 2 * QUIET_ZONE_MODULES;
  const cell = Math.floor(QR_IMAGE_WIDTH / span);
  const left = Math.floor((QR_IMAGE_WIDTH - modules.size * cell) / 2);
  const top = Math.floor((QR_IMAGE_HEIGHT - modules.size * cell) / 2);
  const pixels = Buffer.alloc(QR_IMAGE_WIDTH * QR_IMAGE_HEIGHT * 4, 0xff);
  for (let row = 0; row < modules.size; row++) {
    for (let col = 0; col < modules.size; col++) {
      if (!modules.get(row, col)) continue;
      for (let y = top + row * cell; y < top + (row + 1) * cell; y++) {
        const start = (y * QR_IMAGE_WIDTH + left + col * cell) * 4;
        for (let x = 0; x < cell; x++) pixels.fill(0, start + x * 4, start + x * 4 + 3);
      }
    }
  }
  const encoded = jpeg.encode({ data: pixels, width: QR_IMAGE_WIDTH, height: QR_IMAGE_HEIGHT }, 92);
  return Buffer.from(encoded.data);
}

/** Writes a file only when its content changes, so watchers stay quiet. */
function writeIfChanged(path: string, content: Buffer): void {
  if (existsSync(path) && readFileSync(path).equals(content)) return;
  writeFileSync(path, content);
}

export function writeQrAssets(settings: LumoraBuildSettings, assetsDir: string): void {
  writeIfChanged(join(assetsDir, 'wxqr.jpg'), renderQrJpeg(settings.websiteUrl));
  writeIfChanged(join(assetsDir, 'customer.jpg'), renderQrJpeg(settings.customerServiceUrl));
}

export function qrAssets(settings: LumoraBuildSettings, assetsDir: string): Plugin {
  return {
    name: 'lumora:qr-assets',
    // Before any module is resolved, in builds, the dev server and the unit tests alike.
    configResolved() {
      writeQrAssets(settings, assetsDir);
    },
  };
}
