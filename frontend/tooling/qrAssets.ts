// The profile page's two QR images (the service's public page and its customer-service
// address) are made from the build settings, so every build shows the addresses it was
// built for. They exist only in the build output, never in the source tree.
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

export const QR_MODULE_PREFIX = 'virtual:lumora-qr/';

/** The generated images, by file name, and the address each one encodes. */
export function qrImageTexts(settings: LumoraBuildSettings): Record<string, string> {
  return {
    'wxqr.jpg': settings.websiteUrl,
    'customer.jpg': settings.customerServiceUrl,
  };
}

/**
 * Serves `virtual:lumora-qr/<name>` as the image's URL. A build emits the JPEG into its
 * own output (assets/); the dev server and the unit tests get the code inline. Nothing is
 * written into the source tree, so builds with different settings leave it untouched.
 */
export function qrAssets(settings: LumoraBuildSettings): Plugin {
  const texts = qrImageTexts(settings);
  let building = false;
  return {
    name: 'lumora:qr-assets',
    configResolved(config) {
      building = config.command === 'build';
    },
    resolveId(id) {
      return id.startsWith(QR_MODULE_PREFIX) ? '\0' + id : null;
    },
    async load(id) {
      if (!id.startsWith('\0' + QR_MODULE_PREFIX)) return null;
      const name = id.slice(1 + QR_MODULE_PREFIX.length);
      const text = texts[name];
      if (text === undefined) this.error(`no generated QR image named ${name}`);
      if (!building) {
        // The same code, drawn as SVG: much quicker to make than the JPEG, and served inline.
        const svg = await QRCode.toString(text, { type: 'svg', errorCorrectionLevel: 'M' });
        const url = `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
        return `export default ${JSON.stringify(url)};`;
      }
      const image = renderQrJpeg(text);
      const ref = this.emitFile({ type: 'asset', name, source: image });
      return `export default import.meta.ROLLUP_FILE_URL_${ref};`;
    },
  };
}
