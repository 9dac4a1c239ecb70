// Starting the two executables under test and waiting for their ready lines.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';

export interface RunningProcess {
  name: string;
  child: ChildProcess;
  stop(): Promise<void>;
}

const READY_TIMEOUT_MS = 60_000;
const STOP_GRACE_MS = 5_000;

function waitForExit(child: ChildProcess, ms: number): Promise<boolean> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

export async function startProcess(
  executable: string,
  args: string[],
  readyLine: string,
): Promise<RunningProcess> {
  const name = executable.split('/').pop()!;
  if (!existsSync(executable)) {
    throw new Error(`${executable} not found: build it first (make build)`);
  }
  const child = spawn(executable, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const output: string[] = [];
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGTERM');
    if (!(await waitForExit(child, STOP_GRACE_MS))) {
      child.kill('SIGKILL');
      await waitForExit(child, STOP_GRACE_MS);
    }
  };

  await new Promise<void>((resolve, reject) => {
    let buffered = '';
    const fail = (why: string) => {
      clearTimeout(timer);
      reject(new Error(`${name} ${why}\n${output.join('').slice(-4000)}`));
    };
    const timer = setTimeout(() => {
      void stop();
      fail(`printed no "${readyLine}" within ${READY_TIMEOUT_MS} ms`);
    }, READY_TIMEOUT_MS);
    child.stdout!.on('data', (chunk: Buffer) => {
      output.push(chunk.toString());
      buffered += chunk.toString();
      const lines = buffered.split('\n');
      buffered = lines.pop()!;
      if (lines.some((line) => line.trim() === readyLine)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.stderr!.on('data', (chunk: Buffer) => output.push(chunk.toString()));
    child.once('error', (error) => fail(`could not start: ${error.message}`));
    child.once('exit', (code, signal) => fail(`ended before it was ready (${signal ?? code})`));
  });
  // Keep draining the pipes so the process never blocks on a full one.
  child.stdout!.resume();
  child.stderr!.resume();
  return { name, child, stop };
}
