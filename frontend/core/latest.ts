// "The latest request wins": every request takes a ticket; only the answer to the newest
// ticket may touch the view. Answers to older tickets are dropped, whatever order the
// network returns them in.

export interface Ticket {
  /** True while no newer request has been issued and the owner is not disposed. */
  readonly current: boolean;
}

export class LatestRequest {
  private generation = 0;
  private disposed = false;
  /** Newest ticket whose answer was applied, or that `invalidate` retired. */
  private settled = 0;

  /** Issues a new ticket; every earlier one stops being current. */
  next(): Ticket {
    const mine = ++this.generation;
    const isCurrent = (): boolean => !this.disposed && this.generation === mine;
    return {
      get current(): boolean {
        return isCurrent();
      },
    };
  }

  /** Makes every ticket issued so far stale, e.g. when a dialog closes. */
  invalidate(): void {
    this.generation += 1;
    this.settled = this.generation;
  }

  /** Stale for good: nothing issued before or after is current. */
  dispose(): void {
    this.disposed = true;
    this.generation += 1;
  }

  /**
   * Runs `request` under a new ticket and hands its answer to `apply` only if the ticket is
   * still current when it settles. Resolves to whether the answer was applied.
   */
  async run<T>(request: () => Promise<T>, apply: (value: T) => void): Promise<boolean> {
    const ticket = this.next();
    const value = await request();
    if (!ticket.current) return false;
    apply(value);
    return true;
  }

  /**
   * For overlapping polls: an answer is applied unless an answer to a newer request was
   * applied first (or the owner invalidated or disposed). Unlike `run`, a reply is not
   * dropped merely because a newer request is still on its way, so a service slower than
   * the poll interval still gets its answers shown, in order.
   */
  async runInOrder<T>(request: () => Promise<T>, apply: (value: T) => void): Promise<boolean> {
    const mine = ++this.generation;
    const value = await request();
    if (this.disposed || mine <= this.settled) return false;
    this.settled = mine;
    apply(value);
    return true;
  }
}
