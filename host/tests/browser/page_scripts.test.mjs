// The host's page scripts (bridge and runtime) in Debian's Chromium against lumora-serve.
// Window operations reach lumora-serve's log, which these tests read.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { request } from 'node:http';
import { mkdtempSync, readFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const serveBinary = process.env.LUMORA_SERVE ?? join(here, '../../../build/host/lumora-serve');
const fixture = join(here, '../fixtures/pages');
const logFile = join(mkdtempSync(join(tmpdir(), 'lumora-pages-')), 'window.log');

let server;
let origin;
let browser;

const logEntries = () =>
  existsSync(logFile)
    ? readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line))
    : [];

async function waitFor(predicate, what, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Page messages are delivered in order, so once a sentinel URL is logged every message posted
// before it has been handled. Returns the entries logged since `from`, sentinel excluded.
let sentinels = 0;
async function settle(page, from) {
  const url = `https://sentinel.example/${++sentinels}`;
  await page.evaluate((u) => window.runtime.BrowserOpenURL(u), url);
  await waitFor(() => logEntries().some((e) => e.url === url), `sentinel ${url}`);
  return logEntries()
    .slice(from)
    .filter((e) => !(e.op === 'BrowserOpenURL' && e.url.startsWith('https://sentinel.example/')));
}

async function openApp() {
  const page = await browser.newPage({ viewport: { width: 1400, height: 800 } });
  // Reading the window's outer size is a synchronous round trip to the host process in the
  // desktop web views; the page's scripts must never do it on a pointer move.
  await page.addInitScript(() => {
    window.outerSizeReads = 0;
    for (const name of ['outerWidth', 'outerHeight']) {
      Object.defineProperty(window, name, {
        get: () => {
          window.outerSizeReads++;
          return 0;
        },
      });
    }
  });
  const loadedBefore = logEntries().filter((e) => e.op === 'NavigationCompleted').length;
  await page.goto(origin + '/');
  // The host answers the ready notice and enables the bands on the completed load.
  await waitFor(
    () => logEntries().filter((e) => e.op === 'NavigationCompleted').length > loadedBefore,
    'navigation completed',
  );
  await settle(page, 0);
  return page;
}

before(async () => {
  server = spawn(serveBinary, ['--port', '0', '--assets', fixture, '--log', logFile], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  origin = await new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/lumora-serve listening on (http:\/\/127\.0\.0\.1:\d+)/);
      if (match) resolve(match[1]);
    });
    server.on('exit', (code) => reject(new Error(`lumora-serve exited with ${code}`)));
  });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update'],
  });
});

after(async () => {
  await browser?.close();
  server?.kill('SIGTERM');
});

test('the bridge and runtime scripts open the head, ahead of the page content', async () => {
  const page = await openApp();
  const head = await page.evaluate(() =>
    [...document.head.children].slice(0, 3).map((e) => e.outerHTML),
  );
  assert.deepEqual(head.slice(0, 2), [
    '<script src="/nimbo/ipc.js"></script>',
    '<script src="/nimbo/runtime.js"></script>',
  ]);
  assert.equal(head[2], '<meta charset="utf-8">');
  assert.equal(await page.evaluate(() => window.runtimeAtStart), 'object');
  const ops = await page.evaluate(() =>
    ['WindowMinimise', 'WindowToggleMaximise', 'Quit', 'BrowserOpenURL'].map(
      (op) => typeof window.runtime[op],
    ),
  );
  assert.deepEqual(ops, ['function', 'function', 'function', 'function']);
  await page.close();
});

test('Greet("Ann") resolves to the greeting; a bad call rejects with the error text', async () => {
  const page = await openApp();
  assert.equal(await page.evaluate(() => window.lumora.App.Greet('Ann')), "Hello Ann, It's show time!");
  const error = await page.evaluate(() => window.lumora.App.Greet().catch((e) => `rejected: ${e}`));
  assert.equal(error, 'rejected: Greet expects 1 argument');
  await page.close();
});

test('window operations return nothing and reach the simulated window; Quit keeps serving', async () => {
  const page = await openApp();
  const from = logEntries().length;
  const results = await page.evaluate(() => [
    window.runtime.WindowToggleMaximise(),
    window.runtime.WindowToggleMaximise(),
    window.runtime.WindowMinimise(),
    window.runtime.BrowserOpenURL('javascript:alert(1)'),
    window.runtime.Quit(),
  ]);
  assert.deepEqual(results, [undefined, undefined, undefined, undefined, undefined]);
  const entries = (await settle(page, from)).map(({ op, window, url, opened }) => ({ op, window, url, opened }));
  assert.deepEqual(entries, [
    { op: 'WindowToggleMaximise', window: 'maximised', url: undefined, opened: undefined },
    { op: 'WindowToggleMaximise', window: 'normal', url: undefined, opened: undefined },
    { op: 'WindowMinimise', window: 'minimised', url: undefined, opened: undefined },
    { op: 'BrowserOpenURL', window: 'minimised', url: 'javascript:alert(1)', opened: false },
    { op: 'Quit', window: 'minimised', url: undefined, opened: undefined },
  ]);
  const again = await fetch(origin + '/');
  assert.equal(again.status, 200);
  await page.close();
});

test('a press on a "drag" element arms a move; no-drag, right button and double-click do not', async () => {
  const page = await openApp();
  const box = await page.locator('#titlebar').boundingBox();
  const button = await page.locator('#close').boundingBox();
  const drag = async (x, y, options = {}) => {
    await page.mouse.move(x, y);
    await page.mouse.down(options);
    await page.mouse.move(x + 15, y + 5);
    await page.mouse.up(options);
  };
  const label = await page.locator('#label').boundingBox();

  let from = logEntries().length;
  await drag(box.x + 200, box.y + 20);
  assert.deepEqual((await settle(page, from)).map((e) => e.op), ['StartMove']);

  // Custom properties inherit: a child without its own value is part of the handle.
  from = logEntries().length;
  await drag(label.x + 5, label.y + 5);
  assert.deepEqual((await settle(page, from)).map((e) => e.op), ['StartMove']);

  from = logEntries().length;
  await drag(button.x + 20, button.y + 10);
  await drag(box.x + 200, box.y + 150); // outside any drag region
  await drag(box.x + 200, box.y + 20, { button: 'right' });
  // A press without a move, then a double-click whose second press is dragged.
  await page.mouse.move(box.x + 300, box.y + 20);
  await page.mouse.down();
  await page.mouse.up();
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.move(box.x + 340, box.y + 30);
  await page.mouse.up({ clickCount: 2 });
  // A hand's jitter while pressed is not yet a move.
  await page.mouse.move(box.x + 400, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(box.x + 403, box.y + 23);
  await page.mouse.up();
  assert.deepEqual(await settle(page, from), []);

  from = logEntries().length;
  await page.mouse.down();
  await page.mouse.move(box.x + 405, box.y + 24);
  await page.mouse.move(box.x + 407, box.y + 24);
  await page.mouse.up();
  assert.deepEqual((await settle(page, from)).map((e) => e.op), ['StartMove']);
  await page.close();
});

test('after the window changed size, a click sequence starts again: every double-click counts', async () => {
  const page = await openApp();
  await page.evaluate(() => {
    window.doubleClicks = 0;
    window.addEventListener('dblclick', () => (window.doubleClicks += 1));
  });
  const box = await page.locator('#titlebar').boundingBox();
  const x = box.x + 300;
  const y = box.y + 20;
  const press = async (count) => {
    await page.mouse.down({ clickCount: count });
    await page.mouse.up({ clickCount: count });
  };
  const doubleClicks = () => page.evaluate(() => window.doubleClicks);
  await page.mouse.move(x, y);
  await press(1);
  await press(2);
  assert.equal(await doubleClicks(), 1);

  // The page maximised the window; the web view counts the next two presses as 3 and 4.
  const from = logEntries().length;
  await page.setViewportSize({ width: 1500, height: 850 });
  await page.waitForFunction(() => window.innerWidth === 1500);
  await press(3);
  // The web view may fire its resize event only after that press: it must not restart the count.
  await page.evaluate(() => window.dispatchEvent(new Event('resize')));
  await press(4);
  await page.waitForFunction(() => window.doubleClicks === 2);
  // Nor is that sequence's first press taken for a second one, and it may start a move.
  await page.setViewportSize({ width: 1400, height: 800 });
  await page.waitForFunction(() => window.innerWidth === 1400);
  await page.mouse.down({ clickCount: 2 });
  await page.mouse.move(x + 20, y + 10);
  await page.mouse.up({ clickCount: 2 });
  assert.deepEqual((await settle(page, from)).map((e) => e.op), ['StartMove']);
  assert.equal(await doubleClicks(), 2);

  // Without a change of size the count runs on as before: a triple-click is no double-click.
  await page.mouse.move(x, y);
  await press(1);
  await press(2);
  await press(3);
  assert.equal(await doubleClicks(), 3);
  await page.close();
});

test('resize bands: cursors 5 px from each edge and corner, restored outside, presses start a resize', async () => {
  const page = await openApp();
  const { width, height } = await page.evaluate(() => ({
    width: window.innerWidth,
    height: window.innerHeight,
  }));
  await page.evaluate(() => {
    document.documentElement.style.cursor = 'crosshair';
  });
  const cursorAt = async (x, y) => {
    await page.mouse.move(x, y);
    return page.evaluate(() => document.documentElement.style.cursor);
  };
  const inset = 5;
  const cases = [
    [width - inset, height - inset, 'se-resize'],
    [inset, height - inset, 'sw-resize'],
    [inset, inset, 'nw-resize'],
    [width - inset, inset, 'ne-resize'],
    [inset, height / 2, 'w-resize'],
    [width / 2, inset, 'n-resize'],
    [width / 2, height - inset, 's-resize'],
    [width - inset, height / 2, 'e-resize'],
    [width / 2, height / 2, 'crosshair'],
    [6, 6, 'crosshair'],
  ];
  for (const [x, y, cursor] of cases) {
    assert.equal(await cursorAt(x, y), cursor, `at ${x},${y}`);
  }
  assert.equal(await page.evaluate(() => window.outerSizeReads), 0, 'pointer moves read the outer size');

  const pressesBefore = await page.evaluate(() => window.presses);
  const from = logEntries().length;
  await page.mouse.move(width - inset, height - inset);
  await page.mouse.down();
  await page.mouse.up();
  await page.mouse.move(width / 2, inset);
  await page.mouse.down();
  await page.mouse.up();
  const entries = await settle(page, from);
  assert.deepEqual(entries.map((e) => [e.op, e.edge]), [
    ['StartResize', 'se-resize'],
    ['StartResize', 'n-resize'],
  ]);
  assert.equal(await page.evaluate(() => window.presses), pressesBefore, 'the page saw a band press');
  await page.close();
});

test('page messages from another origin are refused by the host path', async () => {
  const page = await openApp();
  const from = logEntries().length;
  const other = await browser.newPage();
  await other.goto('data:text/html,<p>elsewhere</p>');
  const statuses = await other.evaluate(async (target) => {
    const results = [];
    for (const mode of ['no-cors', 'cors']) {
      try {
        const r = await fetch(target + '/nimbo/ipc', { method: 'POST', mode, body: '{"op":"Quit"}' });
        results.push(r.type === 'opaque' ? 'opaque' : r.status);
      } catch {
        results.push('blocked');
      }
    }
    return results;
  }, origin);
  assert.equal(statuses.length, 2);
  const forged = await fetch(origin + '/nimbo/ipc', {
    method: 'POST',
    headers: { Origin: 'http://evil.example' },
    body: '{"op":"WindowMinimise"}',
  });
  assert.equal(forged.status, 403);
  assert.deepEqual(await settle(page, from), []);
  await other.close();
  await page.close();
});

// A GET with a Host field of our choosing (fetch would put the URL's own).
function getWithHost(path, host, headers = {}) {
  const url = new URL(origin);
  return new Promise((resolve, reject) => {
    const req = request(
      { host: url.hostname, port: url.port, path, headers: { Host: host, ...headers } },
      (res) => {
        let body = '';
        res.setEncoding('utf8');
        res.on('data', (chunk) => (body += chunk));
        res.on('end', () => resolve({ status: res.statusCode, body }));
      },
    );
    req.on('error', reject);
    req.end();
  });
}

test('assets are answered only to our own names, as page messages are', async () => {
  const { port } = new URL(origin);
  for (const host of [`127.0.0.1:${port}`, `localhost:${port}`]) {
    assert.equal((await getWithHost('/', host)).status, 200, host);
  }
  // A page whose DNS name was rebound to 127.0.0.1 reads nothing from here.
  for (const host of [`rebound.example:${port}`, 'rebound.example', '127.0.0.1', `localhost:1`]) {
    const answer = await getWithHost('/', host);
    assert.equal(answer.status, 421, host);
    assert.doesNotMatch(answer.body, /<script/, host);
  }
});

test('a Range guarded by If-Range gets the whole asset, since assets carry no validator', async () => {
  const host = new URL(origin).host;
  const part = await getWithHost('/range.txt', host, { Range: 'bytes=0-3' });
  assert.equal(part.status, 206);
  assert.equal(part.body, '0123');
  for (const ifRange of ['"v1"', 'W/"v1"', 'Tue, 15 Dec 2026 10:00:00 GMT']) {
    const guarded = await getWithHost('/range.txt', host, {
      Range: 'bytes=0-3',
      'If-Range': ifRange,
    });
    assert.equal(guarded.status, 200, ifRange);
    assert.equal(guarded.body, '0123456789\n', ifRange);
  }
});
