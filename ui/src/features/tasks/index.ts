// The tasks feature's one contribution to the shell (app/contributions.ts), made when main.tsx loads it.
// Contributes nothing yet; tasks: the task list and board, task detail and creation, starting work on a task land here.
export {};
