// The databases feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; the workstation's databases land here.
export {};
