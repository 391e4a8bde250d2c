// The pull-requests feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; pull requests: the list, the review page, merging and reviewers land here.
export {};
