// @vitest-environment node
import { resolve } from 'node:path';
import vue from '@vitejs/plugin-vue';
import { build } from 'vite';
import type { OutputAsset, OutputChunk, RollupOutput } from 'rollup';
import { describe, expect, it } from 'vitest';
import { routePreloads } from '@/tooling/routePreloads';

async function buildFixture(): Promise<(OutputChunk | OutputAsset)[]> {
  const result = (await build({
    configFile: false,
    logLevel: 'silent',
    root: resolve(__dirname, 'fixtures/preload-app'),
    base: '/',
    plugins: [vue(), routePreloads()],
    build: { write: false, modulePreload: false, minify: true },
  })) as RollupOutput | RollupOutput[];
  return (Array.isArray(result) ? result[0] : result).output;
}

describe('route preload table', () => {
  it('lists each view with its scripts and stylesheets, taken from the build', async () => {
    const output = await buildFixture();
    const entry = output.find((o): o is OutputChunk => o.type === 'chunk' && o.isEntry)!;
    const literal = /JSON\.parse\(("(?:[^"\\]|\\.)*")\)/.exec(entry.code);
    expect(literal, 'the table is written into the entry chunk').not.toBeNull();
    const table = JSON.parse(JSON.parse(literal![1])) as Record<string, string[]>;

    const file = (pattern: RegExp) => '/' + output.find((o) => pattern.test(o.fileName))!.fileName;
    const viewer = [file(/Viewer-.*\.js$/), file(/Viewer-.*\.css$/)];
    const paper = file(/paper-.*\.js$/);
    // Shared by every view, so Rollup gives it a chunk of its own.
    const helper = file(/export-helper-.*\.js$/);
    expect(Object.keys(table).sort()).toEqual(['Board', 'Catalogue', 'Plain', 'Viewer']);
    expect(table.Catalogue).toEqual([
      file(/Catalogue-.*\.js$/),
      helper,
      paper,
      ...viewer,
      file(/Catalogue-.*\.css$/),
    ]);
    expect(table.Board).toEqual([
      file(/Board-.*\.js$/),
      helper,
      paper,
      ...viewer,
      file(/Board-.*\.css$/),
    ]);
    expect(table.Viewer).toEqual([viewer[0], helper, viewer[1]]);
    expect(table.Plain).toEqual([file(/Plain-.*\.js$/), helper]);
    // The entry itself is on the page already and never listed.
    expect(Object.values(table).flat()).not.toContain('/' + entry.fileName);
  }, 60_000);
});
