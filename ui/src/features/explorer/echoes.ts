// The texts an editor handed to the page that the page may still hand back. Under load the page renders behind the
// keys: the text it passes down can be one the editor reported a few keys ago, and setting it would drop the keys
// typed since. A text the editor reported is such an echo; any other is a change from outside (a reload, Keep mine,
// the agent's version) and is applied.
export type Echoes = { reported: (text: string) => void; isEcho: (text: string) => boolean };

export function echoes(limit = 64): Echoes {
  let sent: string[] = [];
  return {
    reported(text) {
      sent.push(text);
      if (sent.length > limit) sent.shift();
    },
    // An echo also lets go of the texts reported before it: the page has moved past them.
    isEcho(text) {
      const at = sent.lastIndexOf(text);
      if (at < 0) {
        sent = [];
        return false;
      }
      sent.splice(0, at + 1);
      return true;
    },
  };
}
