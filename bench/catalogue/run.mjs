// Catalogue benchmark: builds the client for a private service, starts lumora-service with
// 100,000 papers and lumora-serve, and measures the page in Chromium against a plain
// <table> built from the same rows in the same page. Times are medians; ratios are
// catalogue / plain table. Scrolling: the longest frame while the table area scrolls from
// top to bottom over 5,000 rows, one view-height per frame.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { signInThroughPhone } from '../../frontend/e2e/simulatedPhone.mjs';

const repo = resolve(fileURLToPath(import.meta.url), '../../..');
const frontend = join(repo, 'frontend');
const build = resolve(process.argv[2] ?? join(repo, 'build'));
const { chromium } = createRequire(join(frontend, 'package.json'))('@playwright/test');

const base = Number(process.env.LUMORA_BENCH_PORT_BASE ?? 28787);
const papers = Number(process.env.BENCH_PAPERS ?? 100000);
const serviceOrigin = `http://127.0.0.1:${base}`;
const serveOrigin = `http://127.0.0.1:${base + 1}`;
const runs = 5;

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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// ---- in-page helpers (run through page.evaluate) ------------------------------------------

/** Resolves with performance.now() once `done()` holds after a DOM change, layout forced. */
const pageHelpers = () => {
  window.__bench = {
    whenDom(target, done) {
      return new Promise((resolveDom) => {
        const check = () => {
          if (!done()) return false;
          // Layout included: reading a geometry forces it.
          void document.querySelector('[data-testid="table-area"]')?.scrollHeight;
          void document.body.getBoundingClientRect();
          resolveDom(performance.now());
          return true;
        };
        if (check()) return;
        const observer = new MutationObserver(() => {
          if (check()) observer.disconnect();
        });
        observer.observe(target, { childList: true, subtree: true });
      });
    },
    rowCount: () => document.querySelectorAll('.paper-row:not(.header)').length,
    // Rows on show per the status bar.
    shown: () => {
      const text = document.querySelector('[data-testid="status-count"]')?.textContent ?? '';
      return Number(/显示 (\d+)/.exec(text)?.[1] ?? -1);
    },
    // The baseline: a plain table in a scroll box of the table area's size.
    plainTable(rows) {
      const area = document.querySelector('[data-testid="table-area"]').getBoundingClientRect();
      const box = document.createElement('div');
      box.style.cssText = `position:fixed;left:${area.left}px;top:${area.top}px;width:${area.width}px;height:${area.height}px;overflow:auto;background:#fff;z-index:9999`;
      const table = document.createElement('table');
      const body = document.createElement('tbody');
      table.appendChild(body);
      box.appendChild(table);
      document.body.appendChild(box);
      const append = (list, from) => {
        const fragment = document.createDocumentFragment();
        list.forEach((row, i) => {
          const tr = document.createElement('tr');
          for (const text of [from + i + 1, row.type, row.name, row.size, row.type, row.modifiedTime, '']) {
            const td = document.createElement('td');
            td.textContent = String(text);
            tr.appendChild(td);
          }
          fragment.appendChild(tr);
        });
        body.appendChild(fragment);
      };
      append(rows, 0);
      void box.scrollHeight;
      return { box, body, append };
    },
    // Scrolls a box from top to bottom, one view-height per frame; the longest frame, in ms.
    async scrollFrames(box) {
      box.scrollTop = 0;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      let longest = 0;
      let last = performance.now();
      while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
        box.scrollTop += box.clientHeight;
        await new Promise((r) => requestAnimationFrame(r));
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
      }
      return longest;
    },
  };
};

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
    await page.waitForSelector('.paper-row:not(.header)');
    await page.evaluate(pageHelpers);

    // 1. Route entry to the first 100 rows, against fetching page 1 into a plain table.
    const entry = [];
    const entryBase = [];
    for (let i = 0; i < runs; i++) {
      await page.evaluate(() => window.__lumoraDev.router.push('/dashboard'));
      await page.waitForURL(/\/dashboard$/);
      entry.push(
        await page.evaluate(async () => {
          const t0 = performance.now();
          void window.__lumoraDev.router.push('/exam');
          const t1 = await window.__bench.whenDom(document.body, () => window.__bench.shown() >= 100 && window.__bench.rowCount() > 0);
          return t1 - t0;
        }),
      );
      entryBase.push(
        await page.evaluate(async (token) => {
          const t0 = performance.now();
          const url = `${window.__lumoraDev.api.API_CONFIG.BASE_URL}/paper/list?page=1&page_size=100`;
          const body = await (await fetch(url, { headers: { Authorization: `Bearer ${token}` } })).json();
          const rows = body.data.list.map((p) => ({ name: p.file_name, type: p.file_style, size: p.file_size, modifiedTime: p.create_time }));
          const { box } = window.__bench.plainTable(rows);
          const t1 = performance.now();
          box.remove();
          return t1 - t0;
        }, session.token),
      );
    }

    // 2. Appending one page at 1,000 and at 5,000 rows: from the answer's arrival to the
    //    rows in the DOM, layout included.
    const appendAt = async (target) => {
      await page.evaluate(async (n) => {
        const c = window.__lumoraDev.catalogue;
        while (c.fileList.value.length < n && c.state.pagination.hasMore) await c.loadMore();
      }, target);
      const ours = [];
      const plain = [];
      for (let i = 0; i < 3; i++) {
        ours.push(
          await page.evaluate(async () => {
            const c = window.__lumoraDev.catalogue;
            const before = c.fileList.value.length;
            const original = window.fetch;
            let arrival = 0;
            window.fetch = async (...args) => {
              const response = await original(...args);
              arrival = performance.now();
              return response;
            };
            try {
              const done = window.__bench.whenDom(document.body, () => window.__bench.shown() >= before + 100);
              await c.loadMore();
              return (await done) - arrival;
            } finally {
              window.fetch = original;
            }
          }),
        );
        plain.push(
          await page.evaluate(async (token) => {
            const c = window.__lumoraDev.catalogue;
            const rows = c.fileList.value;
            const url = `${window.__lumoraDev.api.API_CONFIG.BASE_URL}/paper/list?page=2&page_size=100`;
            const text = await (await fetch(url, { headers: { Authorization: `Bearer ${token}` } })).text();
            const table = window.__bench.plainTable(rows);
            const t0 = performance.now();
            const page = JSON.parse(text).data.list.map((p) => ({ name: p.file_name, type: p.file_style, size: p.file_size, modifiedTime: p.create_time }));
            table.append(page, rows.length);
            void table.box.scrollHeight;
            const t1 = performance.now();
            table.box.remove();
            return t1 - t0;
          }, session.token),
        );
      }
      return { ours: median(ours), plain: median(plain), rows: target };
    };
    const at1000 = await appendAt(1000);
    const at5000 = await appendAt(5000);

    // 3. One keystroke over 5,000 rows: the box's input event (which empties the list for
    //    the coming search) and the local filter of the rows on show by a keyword.
    const filter = await page.evaluate(async () => {
      const c = window.__lumoraDev.catalogue;
      const saved = c.fileList.value.slice(0, 5000);
      const input = document.querySelector('input[placeholder="搜索文件..."]');
      const keystroke = [];
      const local = [];
      const plain = [];
      const compute = [];
      for (let i = 0; i < 5; i++) {
        c.fileList.value = saved;
        c.state.searchKeyword = '';
        await window.__bench.whenDom(document.body, () => window.__bench.shown() === 5000);
        let t0 = performance.now();
        input.value = '期';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        keystroke.push((await window.__bench.whenDom(document.body, () => window.__bench.shown() === 0)) - t0);
        // Let the search it started run out, then time the filter of the rows on show.
        await new Promise((r) => setTimeout(r, 600));
        while (c.state.pagination.loading) await new Promise((r) => setTimeout(r, 20));
        c.state.searchKeyword = '';
        c.fileList.value = saved;
        await window.__bench.whenDom(document.body, () => window.__bench.shown() === 5000);
        const expected = saved.filter((r) => r.name.toLowerCase().includes('期中')).length;
        t0 = performance.now();
        c.state.searchKeyword = '期中';
        local.push((await window.__bench.whenDom(document.body, () => window.__bench.shown() === expected)) - t0);
        t0 = performance.now();
        saved.filter((r) => r.name.toLowerCase().includes('期中'));
        compute.push(performance.now() - t0);
        const table = window.__bench.plainTable(saved);
        t0 = performance.now();
        const kept = saved.filter((r) => r.name.toLowerCase().includes('期中'));
        table.body.replaceChildren();
        table.append(kept, 0);
        void table.box.scrollHeight;
        plain.push(performance.now() - t0);
        table.box.remove();
      }
      const mid = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
      return { keystroke: mid(keystroke), local: mid(local), plain: mid(plain), compute: mid(compute) };
    });

    // 4. Scrolling through the same 5,000 rows, against the plain table.
    const scroll = await page.evaluate(async () => {
      const c = window.__lumoraDev.catalogue;
      c.state.searchKeyword = '';
      const saved = c.fileList.value.slice(0, 5000);
      c.fileList.value = saved;
      await window.__bench.whenDom(document.body, () => window.__bench.shown() === 5000);
      const area = document.querySelector('[data-testid="table-area"]');
      const ours = [];
      const plain = [];
      for (let i = 0; i < 3; i++) {
        ours.push(await window.__bench.scrollFrames(area));
        const table = window.__bench.plainTable(saved);
        plain.push(await window.__bench.scrollFrames(table.box));
        table.box.remove();
      }
      const mid = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
      return { ours: mid(ours), plain: mid(plain) };
    });

    const ms = (v) => `${v.toFixed(1)} ms`;
    const ratio = (a, b) => (a / b).toFixed(2);
    const goal = (v, limit) => (v < limit ? 'met' : 'NOT met');
    console.log(`catalogue: ${papers} papers, Chromium, medians`);
    console.log(`catalogue: route entry to 100 rows      ${ms(median(entry))}  plain table ${ms(median(entryBase))}  ratio ${ratio(median(entry), median(entryBase))}`);
    for (const a of [at1000, at5000]) {
      console.log(`catalogue: append 100 at ${String(a.rows).padEnd(5)} rows     ${ms(a.ours)}  plain table ${ms(a.plain)}  ratio ${ratio(a.ours, a.plain)}`);
    }
    console.log(`catalogue: keystroke over 5000 rows     ${ms(filter.keystroke)}  plain table ${ms(filter.plain)}  ratio ${ratio(filter.keystroke, filter.plain)}`);
    console.log(`catalogue: local filter of 5000 rows    ${ms(filter.local)}  plain table ${ms(filter.plain)}  ratio ${ratio(filter.local, filter.plain)}`);
    console.log(`catalogue: (of which matching 5000 names: ${ms(filter.compute)})`);
    console.log(`catalogue: longest frame scrolling 5000  ${ms(scroll.ours)}  plain table ${ms(scroll.plain)}  ratio ${ratio(scroll.ours, scroll.plain)}`);
    console.log(`catalogue: goal append at 5000 < 100 ms: ${goal(at5000.ours, 100)}; filter over 5000 < 50 ms: ${goal(Math.max(filter.keystroke, filter.local), 50)}; no frame over 50 ms scrolling 5000: ${goal(scroll.ours, 50)}`);
    await context.close();
  } finally {
    await browser.close();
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
