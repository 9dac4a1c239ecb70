// Document viewer benchmark, all figures from one Chromium run against one service:
//  1. first PDF page drawn in the viewer ÷ the same in a bare pdf.js page (goal ≤ 1.3),
//     for a 2-page and for the 64-page demo paper;
//  2. the 1 MB DOCX rendered, from the viewer's mount (goal < 1.5 s), and its ratio to
//     fetching the same bytes;
//  3. heap of the page after 20 openings and closings of the 64-page paper against the
//     first (goal: ≤ 10 % growth), and the pdf.js workers left running.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { signInThroughPhone } from "../../frontend/e2e/simulatedPhone.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../..");
const frontend = join(repo, "frontend");
const require = createRequire(join(frontend, "package.json"));
const { chromium } = require("@playwright/test");
const pdfjs = await import(
  pathToFileURL(join(frontend, "node_modules/pdfjs-dist/legacy/build/pdf.mjs"))
    .href
);

const build = process.argv[2] ?? join(repo, "build");
const base = Number(process.env.LUMORA_BENCH_PORT_BASE ?? 18790);
const SERVICE = `http://127.0.0.1:${base}`;
const APP = `http://127.0.0.1:${base + 1}`;
const BARE = `http://127.0.0.1:${base + 2}`;
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);
const OPENINGS = 20;

const scratch = mkdtempSync(join(tmpdir(), "lumora-viewer-bench-"));
const children = [];

function start(executable, args, ready) {
  return new Promise((resolveStart, reject) => {
    const child = spawn(executable, args, {
      stdio: ["ignore", "pipe", "pipe"],
    });
    children.push(child);
    let out = "";
    const timer = setTimeout(
      () => reject(new Error(`${executable}: not ready\n${out}`)),
      120_000,
    );
    child.stdout.on("data", (chunk) => {
      out += chunk;
      if (out.includes(ready)) {
        clearTimeout(timer);
        child.stdout.resume();
        resolveStart(child);
      }
    });
    child.stderr.on("data", (chunk) => (out += chunk));
    child.once("exit", (code) =>
      reject(new Error(`${executable} ended (${code})\n${out}`)),
    );
  });
}

async function envelope(response) {
  const body = await response.json();
  if (body.code !== 0)
    throw new Error(`${response.url}: ${body.code} ${body.msg}`);
  return body.data;
}

async function api(token, path) {
  return envelope(
    await fetch(`${SERVICE}/api${path}`, {
      headers: { Authorization: `Bearer ${token}` },
    }),
  );
}

function staticUrl(paper) {
  const folder = paper.file_path.split("/").map(encodeURIComponent).join("/");
  return `${SERVICE}/static/${folder}/${encodeURIComponent(paper.file_name)}`;
}

async function pageCount(paper) {
  const data = new Uint8Array(
    await (await fetch(staticUrl(paper))).arrayBuffer(),
  );
  const pdf = await pdfjs.getDocument({ data, isEvalSupported: false }).promise;
  const pages = pdf.numPages;
  await pdf.destroy();
  return pages;
}

/** One paper per wanted property, looked up by file, not by name. */
async function findPapers(token) {
  const list = (await api(token, "/paper/list?page=1&page_size=100")).list;
  const found = {};
  const seen = new Set();
  for (const paper of list) {
    if (seen.has(paper.file_size + paper.file_style)) continue;
    seen.add(paper.file_size + paper.file_style);
    if (paper.file_style === "pdf") {
      const pages = await pageCount(paper);
      if (pages === 2) found.short ??= paper;
      if (pages >= 60) found.long ??= paper;
    }
    if (paper.file_style === "docx" && / MB$/.test(paper.file_size))
      found.docx ??= paper;
  }
  for (const key of ["short", "long", "docx"]) {
    if (!found[key])
      throw new Error(`no ${key} paper in the first page of the catalogue`);
  }
  return found;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function signedContext(browser, session) {
  return browser.newContext({
    viewport: { width: 1400, height: 800 },
    storageState: {
      cookies: [],
      origins: [
        {
          origin: APP,
          localStorage: [
            { name: "auth_token", value: session.token },
            { name: "user_id", value: String(session.user.id) },
            { name: "user_info", value: JSON.stringify(session.user) },
          ],
        },
      ],
    },
  });
}

async function appPage(browser, session) {
  const context = await signedContext(browser, session);
  const page = await context.newPage();
  await page.goto(`${APP}/`);
  await page.waitForURL(/\/exam$/);
  return page;
}

/** Milliseconds from the in-page navigation to `done()` holding, polled every frame. */
function timeNavigation(page, location, done) {
  return page.evaluate(
    async ({ location, done }) => {
      const check = new Function(`return (${done})();`);
      const start = performance.now();
      await window.__lumoraDev.router.push(location);
      for (;;) {
        if (check()) return performance.now() - start;
        await new Promise(requestAnimationFrame);
      }
    },
    { location, done: done.toString() },
  );
}

function firstPageInked() {
  const canvas = document.querySelector(".pdf-page-slot canvas");
  if (!canvas || canvas.width < 2) return false;
  const data = canvas
    .getContext("2d")
    .getImageData(0, 0, canvas.width, canvas.height / 4).data;
  for (let i = 0; i < data.length; i += 16)
    if (data[i + 3] > 0 && data[i] < 128) return true;
  return false;
}

function docxRendered() {
  return document.querySelectorAll('[data-testid="docx-sheet"] img').length > 0;
}

async function viewerFirstPage(browser, session, paper) {
  const page = await appPage(browser, session);
  const ms = await timeNavigation(
    page,
    `/document?id=${paper.id}`,
    firstPageInked,
  );
  await page.context().close();
  return ms;
}

async function bareFirstPage(browser, paper) {
  const context = await browser.newContext({
    viewport: { width: 1400, height: 800 },
  });
  const page = await context.newPage();
  await page.goto(`${BARE}/`);
  const ms = await page.evaluate(
    (url) => window.drawFirstPage(url),
    staticUrl(paper),
  );
  await context.close();
  return ms;
}

async function docxTimes(browser, session, paper) {
  const page = await appPage(browser, session);
  const mount = await timeNavigation(
    page,
    `/document?id=${paper.id}`,
    docxRendered,
  );
  const fetchOnly = await page.evaluate(async (url) => {
    const start = performance.now();
    await (await fetch(url, { cache: "no-store" })).arrayBuffer();
    return performance.now() - start;
  }, staticUrl(paper));
  await page.context().close();
  return { mount, fetchOnly };
}

async function memory(browser, session, location, done) {
  const page = await appPage(browser, session);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const heap = async () => {
    await cdp.send("HeapProfiler.collectGarbage");
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "JSHeapUsedSize").value;
  };
  const sizes = [];
  for (let i = 0; i < OPENINGS; i++) {
    await timeNavigation(page, location, done);
    await page.evaluate(() => window.__lumoraDev.router.push("/exam"));
    await page.waitForURL(/\/exam$/);
    await page.waitForFunction(
      () => !document.querySelector(".document-viewer"),
    );
    sizes.push(await heap());
  }
  const workers = page.workers().length;
  await page.context().close();
  if (process.env.BENCH_VERBOSE)
    console.log(sizes.map((b) => (b / 1024).toFixed(0)).join(" "));
  return { first: sizes[0], last: sizes[sizes.length - 1], workers };
}

try {
  execFileSync(
    process.execPath,
    [
      join(frontend, "node_modules/vite/bin/vite.js"),
      "build",
      "--logLevel",
      "warn",
    ],
    {
      cwd: frontend,
      stdio: "inherit",
      env: {
        ...process.env,
        LUMORA_ENV: "development",
        LUMORA_DEV_API_ORIGIN: SERVICE,
        LUMORA_OUT_DIR: "dist-bench",
      },
    },
  );
  const bare = join(scratch, "bare");
  mkdirSync(join(bare, "assets"), { recursive: true });
  copyFileSync(join(here, "baseline.html"), join(bare, "index.html"));
  for (const file of ["pdf.min.mjs", "pdf.worker.min.mjs"]) {
    copyFileSync(
      join(frontend, "node_modules/pdfjs-dist/legacy/build", file),
      join(bare, "assets", file),
    );
  }
  await start(
    join(build, "service/lumora-service"),
    [
      "--port",
      String(base),
      "--data-dir",
      join(scratch, "data"),
      "--allow-origin",
      APP,
      "--allow-origin",
      BARE,
    ],
    "listening on",
  );
  await start(
    join(build, "host/lumora-serve"),
    ["--port", String(base + 1), "--assets", join(frontend, "dist-bench")],
    "listening on",
  );
  await start(
    join(build, "host/lumora-serve"),
    ["--port", String(base + 2), "--assets", bare],
    "listening on",
  );

  const session = await signInThroughPhone(SERVICE, "wx_bench", "基准");
  const papers = await findPapers(session.token);
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
    ],
  });
  try {
    const only = process.env.BENCH_ONLY;
    for (const [label, paper] of only
      ? []
      : [
          ["2-page", papers.short],
          ["64-page", papers.long],
        ]) {
      const viewer = [];
      const bareTimes = [];
      for (let i = 0; i < ROUNDS; i++) {
        bareTimes.push(await bareFirstPage(browser, paper));
        viewer.push(await viewerFirstPage(browser, session, paper));
      }
      const v = median(viewer);
      const b = median(bareTimes);
      console.log(
        `viewer: first page of the ${label} paper ${v.toFixed(0)} ms, bare pdf.js ${b.toFixed(0)} ms, ratio ${(v / b).toFixed(2)} (goal ≤ 1.3)`,
      );
    }
    const docx = [];
    for (let i = 0; i < (only ? 0 : ROUNDS); i++)
      docx.push(await docxTimes(browser, session, papers.docx));
    const mount = median(docx.map((d) => d.mount));
    const fetchOnly = median(docx.map((d) => d.fetchOnly));
    if (!only)
      console.log(
        `viewer: ${papers.docx.file_size} DOCX rendered ${mount.toFixed(0)} ms from mount (goal < 1500 ms), ${(mount / fetchOnly).toFixed(1)} × fetching its bytes (${fetchOnly.toFixed(0)} ms)`,
      );
    const mb = (bytes) => (bytes / 1024 / 1024).toFixed(1);
    const growth = (m) => (((m.last - m.first) / m.first) * 100).toFixed(1);
    const mem = await memory(
      browser,
      session,
      `/document?id=${papers.long.id}`,
      firstPageInked,
    );
    // The same loop on a paper id the service does not know: the viewer without pdf.js,
    // which shows what the page, the router and the test harness keep on their own.
    const control = await memory(
      browser,
      session,
      "/document?id=987654321",
      () => Boolean(document.querySelector('[data-testid="viewer-error"]')),
    );
    console.log(
      `viewer: JS heap after opening the 64-page paper once: ${mb(mem.first)} MB, after ${OPENINGS}: ${mb(mem.last)} MB, growth ${growth(mem)} % (goal ≤ 10 %); pdf.js workers left: ${mem.workers}`,
    );
    console.log(
      `viewer: the same ${OPENINGS} openings of the error pane (no PDF): growth ${growth(control)} % (${mb(control.first)} → ${mb(control.last)} MB)`,
    );
  } finally {
    await browser.close();
  }
} finally {
  for (const child of children) child.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
  rmSync(join(frontend, "dist-bench"), { recursive: true, force: true });
}
