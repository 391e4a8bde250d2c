// The discussions feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; discussions: their records and status, transcripts, starting and sending, the composer, questions and approvals, engine state, notifications, coding-agent sign-in, memories and agent actions land here.
export {};
