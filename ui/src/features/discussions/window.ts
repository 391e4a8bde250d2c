// The turn window of a long transcript and the rule of following its end.
export const WINDOW_TURNS = 30;
// Within this distance of the end the view follows what comes in.
export const FOLLOW_SLACK_PX = 2;

export const windowTexts = {
  notShown: (n: number) => `${n} ${n === 1 ? 'turn' : 'turns'} not shown.`,
  fullHistory: 'Show full history',
};

// The first turn shown of `count` when `shown` of them are asked for (the latest ones), and how many are hidden.
export function turnWindow(count: number, shown: number): { first: number; hidden: number } {
  const first = Math.max(0, count - Math.max(0, shown));
  return { first, hidden: first };
}

// `shown` after asking for more at the top: 30 more, never more than there are.
export const widened = (count: number, shown: number): number => Math.min(count, shown + WINDOW_TURNS);

// Whether a scroller is at its end, within the slack.
export const atEnd = (el: { scrollHeight: number; scrollTop: number; clientHeight: number }): boolean =>
  el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
