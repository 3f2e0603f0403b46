// The chain every drag command runs on, with pointer moves coalesced to the newest point so a
// fast pointer never queues more than one pending move.
import type { Point } from "@/types";

export class DragMoveQueue {
  private chain: Promise<void> = Promise.resolve();
  private latest: Point | null = null;
  private moveScheduled = false;

  constructor(private readonly sendMove: (point: Point) => Promise<unknown>) {}

  /** Runs a step after every earlier drag command; its failure does not stop the chain. */
  enqueue(step: () => Promise<unknown> | unknown): Promise<void> {
    const run = this.chain.then(() => step());
    this.chain = run.then(
      () => undefined,
      () => undefined,
    );
    return this.chain;
  }

  queueMove(point: Point): void {
    this.latest = point;
    if (this.moveScheduled) return;
    this.moveScheduled = true;
    void this.enqueue(() => {
      this.moveScheduled = false;
      const p = this.latest;
      this.latest = null;
      return p ? this.sendMove(p) : undefined;
    });
  }

  /** Resolves once every queued command has settled. */
  idle(): Promise<void> {
    return this.chain;
  }
}
