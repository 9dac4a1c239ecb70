// Document viewer benchmark, all figures from one run against one service (Chromium, and the
// real window where said):
//  1. first PDF page drawn in the viewer ÷ the same in a bare pdf.js page (goal ≤ 1.3),
//     for a 2-page and for the 64-page demo paper;
//  2. the 1 MB DOCX rendered, from the viewer's mount (goal < 1.5 s), and its ratio to
//     fetching the same bytes;
//  3. heap of the page after 20 openings and closings of the 64-page paper against the
//     first (goal: ≤ 10 % growth), and the pdf.js workers left running; then the same
//     openings in the real Linux window (bench-window), where the web process's PSS and RSS
//     are read from outside after the first closing and after the last, each once settled;
//  4. a 500-page PDF read from the first page to the last and back, one page at a time:
//     renderer memory (PSS of the renderer and GPU processes) above the viewer's own with
//     the first page shown (goal: ≤ 600 MB, whatever the length), with its first-page and
//     jump-to-last times.
// BENCH_ONLY=1 leaves out 1 and 2, BENCH_MEMORY=0 leaves out 3, BENCH_WINDOW=0 leaves out its
// real window (BENCH_WINDOW_RUNS=2: how many times it runs), BENCH_LONG_READ=0 leaves out 4
// and BENCH_LONG_READ=times keeps only its two times.
import { execFileSync, spawn } from "node:child_process";
import {
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { signInThroughPhone } from "../../frontend/e2e/simulatedPhone.mjs";
import { cpuTicks, descendants, inWindow, settledMemory, webProcess } from "../window.mjs";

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
const LONG_PAGES = Number(process.env.BENCH_LONG_PAGES ?? 500);
const LONG_FILE = "bench-long.pdf";
const OPENINGS_SCRIPT = join(here, "openings.js");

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
  await page.addScriptTag({ path: OPENINGS_SCRIPT });
  return page;
}

/** Milliseconds from the in-page navigation to the named check of openings.js holding. */
function timeNavigation(page, location, check) {
  return page.evaluate(
    ({ location, check }) => window.__viewerBench.open(location, check),
    { location, check },
  );
}

async function viewerFirstPage(browser, session, paper) {
  const page = await appPage(browser, session);
  const ms = await timeNavigation(
    page,
    `/document?id=${paper.id}`,
    "firstPageInked",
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
    "docxRendered",
  );
  const fetchOnly = await page.evaluate(async (url) => {
    const start = performance.now();
    await (await fetch(url, { cache: "no-store" })).arrayBuffer();
    return performance.now() - start;
  }, staticUrl(paper));
  await page.context().close();
  return { mount, fetchOnly };
}


/** PSS in bytes of the renderer and GPU processes of the Chromium this script started. */
function rendererMemory() {
  let total = 0;
  for (const pid of descendants(process.pid)) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (!/--type=(renderer|gpu-process)/.test(cmdline)) continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]) * 1024;
    } catch {
      // Ended while we looked.
    }
  }
  return total;
}

/** Scrolls the PDF column to page `n` and waits until every page in view is drawn. */
function showPage(page, n) {
  return page.evaluate(async (n) => {
    const column = document.querySelector(".pdf-column");
    const slot = column.querySelector(`.pdf-page-slot[data-page="${n}"]`);
    column.scrollTop +=
      slot.getBoundingClientRect().top - column.getBoundingClientRect().top;
    const start = performance.now();
    for (;;) {
      await new Promise(requestAnimationFrame);
      const view = column.getBoundingClientRect();
      // Drawn: the page's heading band has ink (each page of the file has its heading).
      const inked = (slot) => {
        const canvas = slot.querySelector("canvas");
        if (!canvas || canvas.width < 2) return false;
        const band = canvas
          .getContext("2d")
          .getImageData(0, 0, canvas.width, Math.ceil(canvas.height * 0.12)).data;
        for (let i = 0; i < band.length; i += 16)
          if (band[i + 3] > 0 && band[i] < 128) return true;
        return false;
      };
      const waiting = [...column.querySelectorAll(".pdf-page-slot")].filter(
        (s) => {
          const r = s.getBoundingClientRect();
          return r.bottom > view.top && r.top < view.bottom && !inked(s);
        },
      );
      if (waiting.length === 0) return performance.now() - start;
      if (performance.now() - start > 30_000)
        throw new Error(`page ${n} not drawn`);
    }
  }, n);
}

async function longRead(browser, session) {
  const page = await appPage(browser, session);
  const url = `${APP}/${LONG_FILE}`;
  const first = await timeNavigation(
    page,
    `/document?url=${encodeURIComponent(url)}&name=long.pdf`,
    "firstPageInked",
  );
  await page.waitForTimeout(1000);
  const baseline = rendererMemory();
  const jump = await showPage(page, LONG_PAGES);
  await showPage(page, 1);
  if (process.env.BENCH_LONG_READ === "times") {
    await page.context().close();
    return { first, jump };
  }
  let peak = baseline;
  const order = [
    ...Array.from({ length: LONG_PAGES }, (_, i) => i + 1),
    ...Array.from({ length: LONG_PAGES }, (_, i) => LONG_PAGES - i),
  ];
  for (const [step, n] of order.entries()) {
    await showPage(page, n);
    if (step % 20 === 0) peak = Math.max(peak, rendererMemory());
  }
  peak = Math.max(peak, rendererMemory());
  const canvases = await page.locator(".pdf-column canvas").count();
  await page.context().close();
  return { first, jump, baseline, peak, canvases };
}

async function memory(browser, session, location, check) {
  const page = await appPage(browser, session);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  // Playwright keeps the DevTools session's console on, and DevTools holds on to every
  // object a page logs (the catalogue logs its whole lists each time it is shown); a window
  // without DevTools keeps none of them, so they are let go before each measure.
  await cdp.send("Runtime.enable");
  const heap = async () => {
    await cdp.send("Runtime.discardConsoleEntries");
    await cdp.send("HeapProfiler.collectGarbage");
    await cdp.send("HeapProfiler.collectGarbage");
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((m) => m.name === "JSHeapUsedSize").value;
  };
  // What the page keeps, from a heap snapshot: its JavaScript objects apart from compiled
  // code (V8 adds code as more functions grow hot, whatever the page keeps), and apart
  // from that the engine's own (native) objects, the DOM among them.
  const kept = async () => {
    await cdp.send("Runtime.discardConsoleEntries");
    const chunks = [];
    const collect = (event) => chunks.push(event.chunk);
    cdp.on("HeapProfiler.addHeapSnapshotChunk", collect);
    await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
    cdp.off("HeapProfiler.addHeapSnapshotChunk", collect);
    const snapshot = JSON.parse(chunks.join(""));
    const fields = snapshot.snapshot.meta.node_fields;
    const types = snapshot.snapshot.meta.node_types[0];
    const type = fields.indexOf("type");
    const size = fields.indexOf("self_size");
    const total = { js: 0, native: 0 };
    for (let i = 0; i < snapshot.nodes.length; i += fields.length) {
      const kind = types[snapshot.nodes[i + type]];
      if (kind === "native") total.native += snapshot.nodes[i + size];
      else if (kind !== "code") total.js += snapshot.nodes[i + size];
    }
    return total;
  };
  const sizes = [];
  const objects = [];
  // The same outside reading as the real window's: the renderers' PSS and RSS, settled.
  const renderers = () =>
    descendants(process.pid).filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer");
      } catch {
        return false;
      }
    });
  const outside = [];
  for (let i = 0; i < OPENINGS; i++) {
    await timeNavigation(page, location, check);
    await page.evaluate(() => window.__viewerBench.close());
    sizes.push(await heap());
    if (i === 0 || i === OPENINGS - 1) {
      outside.push(await settledMemory(renderers()));
      objects.push(await kept());
    }
  }
  const workers = page.workers().length;
  await page.context().close();
  if (process.env.BENCH_VERBOSE)
    console.log(sizes.map((b) => (b / 1024).toFixed(0)).join(" "));
  return {
    first: sizes[0],
    last: sizes[sizes.length - 1],
    keptFirst: objects[0],
    keptLast: objects[1],
    outside,
    workers,
  };
}


/**
 * The same openings and closings in the real window (bench-window), driven by openings.js
 * in the page; WebKitGTK has no heap figures for a page, so the web process's memory is
 * read from outside after the first closing and after the last, each once it has settled.
 */
async function windowMemory(session, location, check, run) {
  const script = readFileSync(OPENINGS_SCRIPT, "utf8");
  const reads = {};
  const result = await inWindow({
    build,
    client: join(frontend, "dist-bench"),
    session,
    driver: (collector) =>
      `${script}\nwindow.__viewerBench.drive(${JSON.stringify({ collector, target: location, check, openings: OPENINGS, readEach: Boolean(process.env.BENCH_VERBOSE) })});\n`,
    port: base + 3,
    home: join(scratch, `window-home-${run}`),
    children,
    answer: async (path, text, view) => {
      if (path !== "/settled") return "";
      reads[text] = await settledMemory([webProcess(view)]);
      return "read";
    },
  });
  if (process.env.BENCH_VERBOSE)
    console.log(
      `${check} PSS after each closing (MB): ${Object.values(reads).map((m) => (m.pss / 1024 / 1024).toFixed(0)).join(" ")}`,
    );
  return { first: reads["1"], last: reads[String(OPENINGS)], times: result.times };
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
  writeFileSync(
    join(frontend, "dist-bench", LONG_FILE),
    (await import("./longPdf.mjs")).longPdf(LONG_PAGES),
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
    if (process.env.BENCH_LONG_READ === "times") {
      // First page and jump to the last alone, a few times (any viewer can do these).
      const runs = [];
      for (let i = 0; i < ROUNDS; i++) runs.push(await longRead(browser, session));
      console.log(
        `viewer: ${LONG_PAGES}-page PDF: first page ${median(runs.map((r) => r.first)).toFixed(0)} ms, jump to the last ${median(runs.map((r) => r.jump)).toFixed(0)} ms (medians of ${ROUNDS})`,
      );
    } else if (process.env.BENCH_LONG_READ !== "0") {
      const long = await longRead(browser, session);
      console.log(
        `viewer: ${LONG_PAGES}-page PDF: first page ${long.first.toFixed(0)} ms, jump to the last ${long.jump.toFixed(0)} ms; renderer memory with the first page ${mb(long.baseline)} MB, peak reading to the last page and back ${mb(long.peak)} MB, +${mb(long.peak - long.baseline)} MB (goal ≤ 600 MB); canvases held at the end: ${long.canvases}`,
      );
    }
    const growth = (m) => (((m.last - m.first) / m.first) * 100).toFixed(1);
    const keptGrowth = (m, kind) =>
      (((m.keptLast[kind] - m.keptFirst[kind]) / m.keptFirst[kind]) * 100).toFixed(1);
    const keptLine = (m) =>
      `objects kept (no compiled code) ${mb(m.keptFirst.js)} → ${mb(m.keptLast.js)} MB, growth ${keptGrowth(m, "js")} % (goal ≤ 10 %); engine objects (DOM and others) ${mb(m.keptFirst.native)} → ${mb(m.keptLast.native)} MB, ${keptGrowth(m, "native")} %`;
    const outsideLine = ({ outside: [a, b] }) =>
      `renderer PSS from outside ${mb(a.pss)} → ${mb(b.pss)} MB, ${(((b.pss - a.pss) / a.pss) * 100).toFixed(1)} %`;
    if (process.env.BENCH_MEMORY !== "0") {
      const mem = await memory(
        browser,
        session,
        `/document?id=${papers.long.id}`,
        "firstPageInked",
      );
      // The same loop on a paper id the service does not know: the viewer without pdf.js,
      // which shows what the page, the router and the test harness keep on their own.
      const control = await memory(
        browser,
        session,
        "/document?id=987654321",
        "errorShown",
      );
      console.log(
        `viewer: ${OPENINGS} openings of the 64-page paper: ${keptLine(mem)}; whole JS heap with compiled code ${mb(mem.first)} → ${mb(mem.last)} MB, ${growth(mem)} %; ${outsideLine(mem)}; pdf.js workers left: ${mem.workers}`,
      );
      console.log(
        `viewer: the same ${OPENINGS} openings of the error pane (no PDF): ${keptLine(control)}; whole JS heap ${mb(control.first)} → ${mb(control.last)} MB, ${growth(control)} %; ${outsideLine(control)}`,
      );
    }
    if (process.env.BENCH_MEMORY !== "0" && process.env.BENCH_WINDOW !== "0") {
      const pct = (a, b) => (((b - a) / a) * 100).toFixed(1);
      const line = (label, runs) => {
        for (const [i, r] of runs.entries()) {
          const unsettled = [r.first, r.last].some((m) => !m.idle)
            ? " (the web process never settled; read anyway)"
            : "";
          console.log(
            `viewer: real window, ${label}, run ${i + 1}: web process PSS ${mb(r.first.pss)} → ${mb(r.last.pss)} MB, ${pct(r.first.pss, r.last.pss)} % (goal ≤ 10 %); RSS ${mb(r.first.rss)} → ${mb(r.last.rss)} MB, ${pct(r.first.rss, r.last.rss)} %; openings ${median(r.times).toFixed(0)} ms (median)${unsettled}`,
          );
        }
      };
      const repeats = Number(process.env.BENCH_WINDOW_RUNS ?? 2);
      const paperRuns = [];
      const errorRuns = [];
      for (let i = 0; i < repeats; i++) {
        paperRuns.push(
          await windowMemory(session, `/document?id=${papers.long.id}`, "firstPageInked", `paper-${i}`),
        );
        errorRuns.push(
          await windowMemory(session, "/document?id=987654321", "errorShown", `error-${i}`),
        );
      }
      line(`${OPENINGS} openings of the 64-page paper`, paperRuns);
      line(`the same ${OPENINGS} openings of the error pane (no PDF)`, errorRuns);
    }
  } finally {
    await browser.close();
  }
} finally {
  for (const child of children) child.kill("SIGTERM");
  rmSync(scratch, { recursive: true, force: true });
  rmSync(join(frontend, "dist-bench"), { recursive: true, force: true });
}
