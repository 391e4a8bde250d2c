// The changes feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; a checkout's changes and their checks land here.
export {};
