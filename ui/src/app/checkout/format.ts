// Sizes as the explorer prints them: bytes below 1 KiB, KiB with one decimal below 1 MiB, else MiB.
export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MiB`;
}

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
