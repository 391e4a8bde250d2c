// What a terminal (or the code editor) gives a discussion's message draft: a quoted selection (Mention), or a selection or a command's
// output as a block of text (Attach, "Add output to chat"), after what the draft already holds.
import { draftOf, setDraft } from '../discussions/composer-store';

function append(chatId: string, block: string): void {
  const draft = draftOf(chatId).replace(/\s+$/, '');
  setDraft(chatId, draft ? `${draft}\n\n${block}\n` : `${block}\n`);
}

export function quoteInDraft(chatId: string, text: string): void {
  append(chatId, text.replace(/\s+$/, '').split('\n').map((line) => (line ? `> ${line}` : '>')).join('\n'));
}

// A fence longer than any run of backticks inside, so the block holds whatever the terminal showed; `label` (a
// file's path and lines) goes before it, with ":".
export function attachToDraft(chatId: string, text: string, label?: string): void {
  const longest = Math.max(2, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = '`'.repeat(longest + 1);
  append(chatId, `${label ? `${label}:\n` : ''}${fence}text\n${text.replace(/\s+$/, '')}\n${fence}`);
}

export const commandWithOutput = (command: string, output: string) => `$ ${command}\n${output}`;
