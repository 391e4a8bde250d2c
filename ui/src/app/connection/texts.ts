// Every text of the connection's own notices.
export const connectionTexts = {
  couldNotRetry: "Couldn't retry the connection",
  couldNotReload: "Couldn't reload your sessions",
};
