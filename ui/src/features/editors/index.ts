// The editors feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; opening a workstation's files in a local editor land here.
export {};
