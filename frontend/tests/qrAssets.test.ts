// @vitest-environment node
import { readdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { build } from 'vite';
import type { OutputAsset, OutputChunk, RollupOutput } from 'rollup';
import { describe, expect, it } from 'vitest';
import { resolveBuildSettings } from '@/tooling/buildSettings';
import { qrAssets, renderQrJpeg } from '@/tooling/qrAssets';

const FIXTURE = resolve(__dirname, 'fixtures/qr-app');

describe('generated QR images', () => {
  it('go into the build output with the build’s addresses and leave the sources alone', async () => {
    const settings = resolveBuildSettings({
      LUMORA_ENV: 'production',
      LUMORA_WEBSITE_URL: 'https://www.example.cn/',
      LUMORA_CUSTOMER_SERVICE_URL: 'https://kf.example.cn/chat',
    });
    const before = readdirSync(FIXTURE).sort();
    const result = (await build({
      configFile: false,
      logLevel: 'silent',
      root: FIXTURE,
      base: '/',
      plugins: [qrAssets(settings)],
      build: { write: false },
    })) as RollupOutput;
    const output: (OutputChunk | OutputAsset)[] = result.output;
    const image = (name: string) =>
      output.find(
        (o): o is OutputAsset =>
          o.type === 'asset' && new RegExp(`^assets/${name}-`).test(o.fileName),
      )!;
    const wx = image('wxqr');
    const customer = image('customer');
    expect(Buffer.from(wx.source)).toEqual(renderQrJpeg('https://www.example.cn/'));
    expect(Buffer.from(customer.source)).toEqual(renderQrJpeg('https://kf.example.cn/chat'));
    const entry = output.find((o): o is OutputChunk => o.type === 'chunk' && o.isEntry)!;
    expect(entry.code).toContain(wx.fileName.replace('assets/', ''));
    expect(entry.code).toContain(customer.fileName.replace('assets/', ''));
    expect(readdirSync(FIXTURE).sort()).toEqual(before);
  }, 60_000);

  it('are inline outside a build, and an unknown name is an error', async () => {
    const plugin = qrAssets(resolveBuildSettings({})) as unknown as {
      resolveId(id: string): string | null;
      load(this: { error(text: string): never }, id: string): Promise<string | null>;
    };
    const context = {
      error(text: string): never {
        throw new Error(text);
      },
    };
    const id = plugin.resolveId('virtual:lumora-qr/wxqr.jpg')!;
    expect(await plugin.load.call(context, id)).toMatch(
      /^export default "data:image\/svg\+xml;base64,/,
    );
    expect(plugin.resolveId('./wxqr.jpg')).toBeNull();
    await expect(
      plugin.load.call(context, plugin.resolveId('virtual:lumora-qr/x.jpg')!),
    ).rejects.toThrow(/x\.jpg/);
  });
});
