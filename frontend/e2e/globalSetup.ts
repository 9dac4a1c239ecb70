// Builds the client for the test service origin, starts a fresh lumora-service (temporary
// data directory) and lumora-serve (serving that build, logging window operations), and
// returns the teardown that stops both.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import {
  FRONTEND_DIR,
  HOST_LOG_VARIABLE,
  OUT_DIR,
  SERVE_ORIGIN,
  SERVE_PORT,
  SERVICE_ORIGIN,
  SERVICE_PORT,
  buildDir,
} from './env';
import { startProcess, type RunningProcess } from './processes';

function buildClient(): void {
  const env: NodeJS.ProcessEnv = {
    ...process.env,
    LUMORA_ENV: 'development',
    LUMORA_DEV_API_ORIGIN: SERVICE_ORIGIN,
    LUMORA_OUT_DIR: OUT_DIR,
  };
  // The outside addresses follow the test service, whatever the shell exported.
  delete env.LUMORA_CUSTOMER_SERVICE_URL;
  delete env.LUMORA_WEBSITE_URL;
  execFileSync(
    process.execPath,
    [resolve(FRONTEND_DIR, 'node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'warn'],
    { cwd: FRONTEND_DIR, env, stdio: 'inherit' },
  );
}

export default async function globalSetup(): Promise<() => Promise<void>> {
  buildClient();
  const scratch = mkdtempSync(join(tmpdir(), 'lumora-e2e-'));
  const dataDir = join(scratch, 'data');
  const hostLog = join(scratch, 'lumora-serve.log');
  const running: RunningProcess[] = [];
  const teardown = async () => {
    for (const process of running.reverse()) await process.stop();
    rmSync(scratch, { recursive: true, force: true });
  };
  try {
    running.push(
      await startProcess(
        join(buildDir(), 'service/lumora-service'),
        ['--port', String(SERVICE_PORT), '--data-dir', dataDir, '--allow-origin', SERVE_ORIGIN],
        `lumora-service listening on ${SERVICE_ORIGIN}`,
      ),
    );
    running.push(
      await startProcess(
        join(buildDir(), 'host/lumora-serve'),
        ['--port', String(SERVE_PORT), '--assets', join(FRONTEND_DIR, OUT_DIR), '--log', hostLog],
        `lumora-serve listening on ${SERVE_ORIGIN}`,
      ),
    );
  } catch (error) {
    await teardown();
    throw error;
  }
  process.env[HOST_LOG_VARIABLE] = hostLog;
  return teardown;
}
