// The explorer feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; the checkout explorer and file editing land here.
export {};
