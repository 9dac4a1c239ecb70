// One owner for every repeating client timer: an interval, an optional tick limit, at most
// one run in flight (a slow tick is never overlapped by the next, unless the owner asks for
// ticks on time) and a stop that holds for good, so a disposed view's timer can never fire
// again.

export interface PollerOptions {
  /** Milliseconds between the end of one schedule slot and the next tick. */
  intervalMs: number;
  /** Stop after this many ticks have run (`onLimit` is called once). */
  maxTicks?: number;
  /** Run the first tick at once instead of after one interval. */
  immediate?: boolean;
  /** Called when `maxTicks` is reached, after the last tick settled. */
  onLimit?: () => void;
  /** Start every tick on time, even while an earlier one still waits for its reply. The
   *  owner then keeps late answers in order itself (see LatestRequest.runInOrder). */
  overlap?: boolean;
}

/** A tick returns `false` (or a promise of it) to stop the poller itself. */
export type PollTick = (tick: number) => unknown;

export class Poller {
  private timer: ReturnType<typeof setInterval> | null = null;
  private running = 0;
  private ticks = 0;
  private disposed = false;

  constructor(
    private readonly tick: PollTick,
    private readonly options: PollerOptions,
  ) {}

  /** Starts (or restarts, counting ticks from zero); a disposed poller stays stopped. */
  start(): void {
    if (this.disposed) return;
    this.stop();
    this.ticks = 0;
    this.timer = setInterval(() => void this.run(), this.options.intervalMs);
    if (this.options.immediate) void this.run();
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  /** Stops for good: `start` does nothing afterwards. */
  dispose(): void {
    this.disposed = true;
    this.stop();
  }

  get active(): boolean {
    return this.timer !== null;
  }

  get busy(): boolean {
    return this.running > 0;
  }

  get tickCount(): number {
    return this.ticks;
  }

  private async run(): Promise<void> {
    if (this.timer === null || (this.running > 0 && !this.options.overlap)) return;
    const { maxTicks } = this.options;
    if (maxTicks !== undefined && this.ticks >= maxTicks) return;
    this.running += 1;
    this.ticks += 1;
    const timer = this.timer;
    let keepGoing: unknown = true;
    try {
      keepGoing = await this.tick(this.ticks);
    } catch {
      // A failed tick is the tick's own business; the schedule goes on.
    } finally {
      this.running -= 1;
    }
    // Stopped or restarted while the tick ran: that decision stands.
    if (this.timer !== timer) return;
    if (keepGoing === false) {
      this.stop();
    } else if (maxTicks !== undefined && this.ticks >= maxTicks) {
      this.stop();
      this.options.onLimit?.();
    }
  }
}
