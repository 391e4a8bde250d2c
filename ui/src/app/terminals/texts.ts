// Every text of command runs.
export const runTexts = {
  run: 'Run',
  stop: 'Stop',
  dismiss: 'Dismiss',
  running: 'Running…',
  done: 'Done',
  connectionLost: 'Connection lost',
  exited: (code: number) => `Exited with code ${code}`,
  asksForInput: 'This command asks for input. Stop it and run a non-interactive version, for example with --yes.',
};
