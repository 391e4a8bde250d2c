// The processes feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; a session's processes land here.
export {};
