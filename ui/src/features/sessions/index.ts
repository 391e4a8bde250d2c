// The sessions feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; the session sidebar and the session panel with its panel kinds land here.
export {};
