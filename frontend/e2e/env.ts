// Loopback ports of the end-to-end run, away from `make run` (8787/8788), so the client
// under test can be built for its service origin ahead of time. Two checkouts testing at
// once on one machine set LUMORA_E2E_PORT_BASE to keep apart (service = base, serve = base + 1).
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const PORT_BASE = Number(process.env.LUMORA_E2E_PORT_BASE ?? 18787);
export const SERVICE_PORT = PORT_BASE;
export const SERVE_PORT = PORT_BASE + 1;
export const SERVICE_ORIGIN = `http://127.0.0.1:${SERVICE_PORT}`;
export const SERVE_ORIGIN = `http://127.0.0.1:${SERVE_PORT}`;

export const FRONTEND_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const REPO_DIR = resolve(FRONTEND_DIR, '..');
export const OUT_DIR = 'dist-e2e';

/** Where the C++ executables are built; `make` uses build/ at the top of the repository. */
export function buildDir(): string {
  return process.env.LUMORA_BUILD_DIR
    ? resolve(process.env.LUMORA_BUILD_DIR)
    : resolve(REPO_DIR, 'build');
}

/** Set by the global set-up for the tests: the JSON-lines log of lumora-serve. */
export const HOST_LOG_VARIABLE = 'LUMORA_E2E_HOST_LOG';
