// Catalogue benchmark: builds the client for a private service, starts lumora-service with
// 100,000 papers, and measures the catalogue page in two engines against a plain <table>
// built from the same rows in the same page: headless Chromium over lumora-serve, and the
// real Linux window's WebKitGTK (bench/window.cpp: the shipped window and web view
// at the app's own origin, on the X display that bench/catalogue.sh provides). Both run the
// same in-page code (measure.js). Times are medians; ratios are catalogue / plain table.
// Scrolling: the longest frame while the table area scrolls from top to bottom over 5,000
// rows, one view-height per frame.
//   BENCH_ENGINES=chromium,webkit (default both)   BENCH_PAPERS=100000   BENCH_JSON=1 (the figures
//   as JSON too)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { signInThroughPhone } from '../../frontend/e2e/simulatedPhone.mjs';
import { inWindow, settledMemory, webProcess } from '../window.mjs';

const repo = resolve(fileURLToPath(import.meta.url), '../../..');
const frontend = join(repo, 'frontend');
const build = resolve(process.argv[2] ?? join(repo, 'build'));
const { chromium } = createRequire(join(frontend, 'package.json'))('@playwright/test');

const base = Number(process.env.LUMORA_BENCH_PORT_BASE ?? 28787);
const papers = Number(process.env.BENCH_PAPERS ?? 100000);
const serviceOrigin = `http://127.0.0.1:${base}`;
const serveOrigin = `http://127.0.0.1:${base + 1}`;
const engines = (process.env.BENCH_ENGINES ?? 'chromium,webkit').split(',');
const measureScript = join(repo, 'bench/catalogue/measure.js');

const children = [];
const scratch = mkdtempSync(join(tmpdir(), 'lumora-bench-catalogue-'));
function cleanup() {
  for (const child of children) child.kill('SIGTERM');
  rmSync(scratch, { recursive: true, force: true });
}
process.on('exit', cleanup);

function start(executable, args, ready) {
  return new Promise((resolveStart, reject) => {
    const child = spawn(executable, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    children.push(child);
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${executable}: not ready\n${out}`)), 120_000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes(ready)) {
        clearTimeout(timer);
        child.stdout.resume();
        resolveStart(child);
      }
    });
    child.stderr.on('data', (chunk) => (out += chunk));
    child.once('exit', (code) => reject(new Error(`${executable} ended (${code})\n${out}`)));
  });
}



async function inChromium(session) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
  });
  try {
    const context = await browser.newContext({
      viewport: { width: 1400, height: 800 },
      storageState: {
        cookies: [],
        origins: [
          {
            origin: serveOrigin,
            localStorage: [
              { name: 'auth_token', value: session.token },
              { name: 'user_id', value: String(session.user.id) },
              { name: 'user_info', value: JSON.stringify(session.user) },
            ],
          },
        ],
      },
    });
    const page = await context.newPage();
    await page.goto(serveOrigin + '/');
    await page.addScriptTag({ path: measureScript });
    // BENCH_TRACE=<file>: a performance trace of the whole run (each scroll between marks).
    if (process.env.BENCH_TRACE)
      await browser.startTracing(page, {
        path: process.env.BENCH_TRACE,
        categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink.user_timing', 'cc', 'viz', 'benchmark'],
      });
    try {
      return await page.evaluate((token) => window.__catalogueBench.run({ token }), session.token);
    } finally {
      if (process.env.BENCH_TRACE) await browser.stopTracing();
    }
  } finally {
    await browser.close();
  }
}

// The real window: its driver script is measure.js, then a call of drive().
// The web process's memory is read from outside when the driver asks, once it has settled.
async function inWebKit(session) {
  const script = readFileSync(measureScript, 'utf8');
  let memory;
  const results = await inWindow({
    build,
    client: join(frontend, 'dist-bench'),
    session,
    driver: (collector) => `${script}\nwindow.__catalogueBench.drive(${JSON.stringify({ token: session.token, collector })});\n`,
    port: base + 2,
    home: join(scratch, 'window-home'),
    children,
    answer: async (path, text, view) => {
      if (path !== '/memory') return '';
      memory = { rows: Number(text), ...(await settledMemory([webProcess(view)])) };
      return 'read';
    },
  });
  return { ...results, memory };
}

// One table: each engine's figures against its own plain table, then the goals per engine.
function report(results) {
  const engines = Object.keys(results);
  const ms = (v) => `${v.toFixed(1)} ms`.padStart(10);
  const cell = (ours, plain) => `${ms(ours)}${ms(plain)}${(ours / plain).toFixed(2).padStart(7)}`;
  const row = (label, pick) =>
    console.log(`catalogue: ${label.padEnd(36)}${engines.map((e) => `   ${cell(...pick(results[e]))}`).join('')}`);
  console.log(`catalogue: ${''.padEnd(36)}${engines.map((e) => `   ${e.padEnd(27)}`).join('')}`);
  console.log(`catalogue: ${''.padEnd(36)}${engines.map(() => `   ${'ours'.padStart(10)}${'plain'.padStart(10)}${'ratio'.padStart(7)}`).join('')}`);
  row('route entry to 100 rows', (r) => [r.entry.ours, r.entry.plain]);
  row('append 100 at 1000 rows', (r) => [r.at1000.ours, r.at1000.plain]);
  row('append 100 at 5000 rows', (r) => [r.at5000.ours, r.at5000.plain]);
  row('keystroke over 5000 rows', (r) => [r.filter.keystroke, r.filter.plain]);
  row('local filter of 5000 rows', (r) => [r.filter.local, r.filter.plain]);
  row('longest frame scrolling 5000 rows', (r) => [r.scroll.ours.ms, r.scroll.plain.ms]);
  const goal = (v, limit) => (v < limit ? 'met' : 'NOT met');
  const where = (s) =>
    `frame ${s.frame}/${s.frames} at ${s.top} px${s.addedBefore ? ` (+${s.addedBefore} rows loaded)` : ''}, next ${s.second.toFixed(1)} ms, first ${s.first.toFixed(1)} ms, ${s.over50} frames over 50 ms`;
  for (const [engine, r] of Object.entries(results)) {
    const floor = r.scroll.plain.ms > 50 ? ` (the plain table's own longest frame: ${r.scroll.plain.ms.toFixed(1)} ms)` : '';
    console.log(
      `catalogue: ${engine} goals: append at 5000 < 100 ms: ${goal(r.at5000.ours, 100)}; keystroke over 5000 < 50 ms: ${goal(r.filter.keystroke, 50)}; local filter over 5000 < 50 ms: ${goal(r.filter.local, 50)}; no frame over 50 ms scrolling 5000: ${goal(r.scroll.ours.ms, 50)}${floor}`,
    );
    console.log(`catalogue: ${engine}   longest frame: ${where(r.scroll.ours)}`);
    console.log(`catalogue: ${engine}   plain table's longest: ${where(r.scroll.plain)}`);
    console.log(
      `catalogue: ${engine}   longest frame of each scroll: ours ${r.scroll.runs.ours.map((x) => x.ms.toFixed(1)).join(', ')} ms; plain ${r.scroll.runs.plain.map((x) => x.ms.toFixed(1)).join(', ')} ms; matching 5000 names ${r.filter.compute.toFixed(1)} ms`,
    );
    console.log(
      `catalogue: ${engine}   frames over 50 ms of each scroll: ours ${r.scroll.runs.ours.map((x) => `${x.over50}/${x.frames}`).join(', ')}; plain ${r.scroll.runs.plain.map((x) => `${x.over50}/${x.frames}`).join(', ')}; idle wait before each (both): ${(r.scroll.waits ?? []).map((w) => w.toFixed(0)).join(', ')} ms`,
    );
    const slow = (s) => s.slow?.map((f) => `${f.ms.toFixed(0)} ms (frame ${f.frame} at ${f.top} px${f.added ? `, +${f.added} rows` : ''})`).join(', ') || 'none';
    console.log(`catalogue: ${engine}   our frames over 50 ms: ${r.scroll.runs.ours.map(slow).join('; ')}`);
    if (r.memory)
      console.log(
        `catalogue: ${engine}   web process with ${r.memory.rows} rows, idle: PSS ${(r.memory.pss / 2 ** 20).toFixed(0)} MB, RSS ${(r.memory.rss / 2 ** 20).toFixed(0)} MB${r.memory.idle ? '' : ' (never settled)'}`,
      );
  }
}

async function main() {
  console.log('catalogue: building the client');
  execFileSync(process.execPath, [join(frontend, 'node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'warn'], {
    cwd: frontend,
    env: {
      ...process.env,
      LUMORA_ENV: 'development',
      LUMORA_DEV_API_ORIGIN: serviceOrigin,
      LUMORA_OUT_DIR: 'dist-bench',
    },
    stdio: 'inherit',
  });
  try {
    await start(
      join(build, 'service/lumora-service'),
      ['--port', String(base), '--data-dir', join(scratch, 'data'), '--papers', String(papers), '--allow-origin', serveOrigin],
      'listening on',
    );
    await start(
      join(build, 'host/lumora-serve'),
      ['--port', String(base + 1), '--assets', join(frontend, 'dist-bench')],
      'listening on',
    );
    const session = await signInThroughPhone(serviceOrigin, 'bench-catalogue', '基准');
    const results = {};
    if (engines.includes('chromium')) results.Chromium = await inChromium(session);
    if (engines.includes('webkit')) results.WebKitGTK = await inWebKit(session);
    console.log(`catalogue: ${papers} papers; medians; each engine against a plain table in the same page`);
    report(results);
    if (process.env.BENCH_JSON) console.log(JSON.stringify(results));
  } finally {
    rmSync(join(frontend, 'dist-bench'), { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(error);
    process.exit(1);
  },
);
