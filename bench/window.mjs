// Runs a bench's in-page driver in the real Linux window (bench-window, bench/window.cpp) on
// the X display the caller provides. The driver runs signed in: on a page without `session`
// stored the way the client keeps it, it stores it and starts the page again, so that the
// client reads it at start. The driver script is served by a local HTTP server of
// the bench's own, which also takes the driver's messages: POST /results ends the run with
// its JSON, POST /error fails it, and any other POST is handed to `answer(path, text, view)`,
// whose resolved text is the response (the driver can wait on it, e.g. while memory is read).
import { spawn } from 'node:child_process';
import { appendFileSync, mkdirSync } from 'node:fs';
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
