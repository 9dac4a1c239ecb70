// Runs a bench's in-page driver in the real Linux window (bench-window, bench/window.cpp) on
// the X display the caller provides. The driver runs signed in: on a page without `session`
// stored the way the client keeps it, it stores it and starts the page again, so that the
// client reads it at start. The driver script is served by a local HTTP server of
// the bench's own, which also takes the driver's messages: POST /results ends the run with
// its JSON, POST /error fails it, and any other POST is handed to `answer(path, text, view)`,
// whose resolved text is the response (the driver can wait on it, e.g. while memory is read).
import { spawn } from 'node:child_process';
import { appendFileSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

export async function inWindow({ build, client, session, driver, port, home, children, answer = async () => '' }) {
  const collector = `http://127.0.0.1:${port}`;
  let settle;
  const outcome = new Promise((resolveOutcome, reject) => (settle = { resolveOutcome, reject }));
  let view;
  const server = createServer((request, response) => {
    response.setHeader('Access-Control-Allow-Origin', '*');
    if (request.method === 'GET' && request.url === '/driver.js') {
      response.setHeader('Content-Type', 'text/javascript; charset=utf-8');
      response.setHeader('Cache-Control', 'no-store');
      response.end(signedIn(session, driver(collector)));
      return;
    }
    let text = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => (text += chunk));
    request.on('end', () => {
      if (request.url === '/results') settle.resolveOutcome(JSON.parse(text));
      else if (request.url === '/error') settle.reject(new Error(`in the window: ${text}`));
      else {
        answer(request.url, text, view).then(
          (reply) => response.end(reply),
          (error) => {
            response.end();
            settle.reject(error);
          },
        );
        return;
      }
      response.end();
    });
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  // A profile of its own under `home`.
  mkdirSync(join(home, 'data'), { recursive: true });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config') };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  view = spawn(join(build, 'bench/bench-window'), [client, `${collector}/driver.js`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  children.push(view);
  let log = '';
  // BENCH_WINDOW_LOG=<file> keeps the window's own output (e.g. the engine's, with JSC_logGC=1).
  view.stderr.on('data', (chunk) => {
    log += chunk;
    if (process.env.BENCH_WINDOW_LOG) appendFileSync(process.env.BENCH_WINDOW_LOG, chunk);
  });
  view.once('exit', (code) => settle.reject(new Error(`bench-window ended (${code})\n${log}`)));
  const timer = setTimeout(() => settle.reject(new Error(`no figures from the window in 10 minutes\n${log}`)), 600_000);
  try {
    return await outcome;
  } finally {
    clearTimeout(timer);
    view.removeAllListeners('exit');
    view.kill('SIGTERM');
    server.close();
  }
}

function signedIn(session, script) {
  const keys = {
    auth_token: session.token,
    user_id: String(session.user.id),
    user_info: JSON.stringify(session.user),
  };
  return `(() => {
  const keys = ${JSON.stringify(keys)};
  if (localStorage.getItem('auth_token') !== keys.auth_token) {
    for (const [key, value] of Object.entries(keys)) localStorage.setItem(key, value);
    location.replace(\`\${location.origin}/\`);
    return;
  }
${script}
})();
`;
}

/** Every process started under `root` (a browser's renderers, a window's web process), by pid. */
export function descendants(root) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(entry), ppid);
    } catch {
      // Ended while we looked.
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const [child, parent] of parents)
      if (parent === pid) {
        found.push(child);
        walk(child);
      }
  };
  walk(root);
  return found;
}
/** The window's web process: its WebKitWebProcess child (under any sandbox helper). */
export function webProcess(view) {
  for (const pid of descendants(view.pid)) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess'))
        return pid;
    } catch {
      // Ended while we looked.
    }
  }
  throw new Error('the window has no web process');
}

/** CPU time of a process so far, in clock ticks. */
export function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

/**
 * PSS and RSS in bytes of processes (summed) once they have settled: idle (under 20 ms of
 * CPU together in 2.5 s), then the median of 5 reads 300 ms apart. `idle` is false when they
 * never settled within a minute (read anyway).
 */
export async function settledMemory(pids) {
  const sum = (read) => pids.reduce((total, pid) => total + read(pid), 0);
  const history = [];
  const started = Date.now();
  let idle = false;
  for (;;) {
    history.push({ at: Date.now(), ticks: sum(cpuTicks) });
    const window = history.filter((h) => h.at >= Date.now() - 2500);
    if (Date.now() - started >= 2500 && window.at(-1).ticks - window[0].ticks <= 2) {
      idle = true;
      break;
    }
    if (Date.now() - started > 60_000) break;
    await new Promise((r) => setTimeout(r, 250));
  }
  const pss = [];
  const rss = [];
  for (let i = 0; i < 5; i++) {
    const rollup = (pid) => readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    pss.push(sum((pid) => Number(/^Pss:\s+(\d+) kB/m.exec(rollup(pid))[1]) * 1024));
    rss.push(sum((pid) => Number(/^Rss:\s+(\d+) kB/m.exec(rollup(pid))[1]) * 1024));
    await new Promise((r) => setTimeout(r, 300));
  }
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  return { pss: median(pss), rss: median(rss), idle };
}
