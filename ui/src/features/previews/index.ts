// The previews feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; the previews panel and element picking land here.
export {};
