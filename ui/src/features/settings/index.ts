// The settings feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; the settings screen; its sections come from every feature through the settings-section registry land here.
export {};
