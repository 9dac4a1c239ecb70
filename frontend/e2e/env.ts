// Fixed loopback ports of the end-to-end run, away from `make run` (8787/8788), so the
// client under test can be built for its service origin ahead of time.
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SERVICE_PORT = 18787;
export const SERVE_PORT = 18788;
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
