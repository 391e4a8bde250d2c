// A retry timer whose delay doubles after each scheduled retry, up to a ceiling; at most one retry is pending.
export class Retry {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private delayMs: number;

  constructor(
    private readonly firstMs: number,
    private readonly lastMs: number,
  ) {
    this.delayMs = firstMs;
  }

  // Runs `run` after the current delay (unless a retry is already pending) and doubles the next one.
  schedule(run: () => void): void {
    if (this.timer) return;
    const delay = this.delayMs;
    this.delayMs = Math.min(delay * 2, this.lastMs);
    this.timer = setTimeout(() => {
      this.timer = null;
      run();
    }, delay);
  }

  // The next delay is the first again, or the one given.
  reset(delayMs = this.firstMs): void {
    this.delayMs = delayMs;
  }

  cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
