// The checkout a discussion's explorer works on, and the query keys of its reads: every key holds the checkout's
// fingerprint, so a new branch or base reads everything again.
export type Checkout = {
  workstationId: string;
  discussionId: string;
  project: string;
  worktree: string | null;
  branch: string;
  base: string | null;
};

export type Fingerprint = [project: string, worktree: string | null, branch: string, base: string | null];

export function fingerprint(c: Checkout): Fingerprint {
  return [c.project, c.worktree, c.branch, c.base];
}

const chatKey = (c: Checkout) => ['workstation', c.workstationId, 'chat', c.discussionId] as const;

export type SearchOptions = { pattern: string; syntax: 'perl' | 'fixed'; ignoresCase: boolean; matchesWord: boolean };

export const checkoutKeys = {
  chat: (c: Checkout) => [...chatKey(c)],
  files: (c: Checkout) => [...chatKey(c), 'checkout-files', fingerprint(c)],
  file: (c: Checkout, path: string) => [...chatKey(c), 'checkout-file', fingerprint(c), path],
  // Every file's content of the checkout (a prefix of `file`).
  files_content: (c: Checkout) => [...chatKey(c), 'checkout-file', fingerprint(c)],
  search: (c: Checkout, options: SearchOptions) => [...chatKey(c), 'checkout-search', fingerprint(c), JSON.stringify(options)],
};

export const freshMs = { reads: 30_000, search: 10_000 };

// The arguments every explorer command takes.
export function checkoutArgs(c: Checkout): { workstationId: string; project: string; worktree?: string } {
  return { workstationId: c.workstationId, project: c.project, ...(c.worktree ? { worktree: c.worktree } : {}) };
}
