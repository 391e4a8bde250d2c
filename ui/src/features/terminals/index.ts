// The terminals feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; terminals and command runs land here.
export {};
