// The composer's work against the workstation: attaching and uploading files, the file list and commands of the
// typeahead, recall, the send from a discussion's composer and the start of a new discussion.
import { failureMessage } from '../../core/failures';
import { headerSafeFileName, rawBodyCall, remoteCall } from '../../core/remote';
import { showToast } from '../../app/session/toasts';
import { appStore } from '../../app/session/stores';
import { fileTransferBlocked } from '../../app/session/file-transfer';
import { tabs } from '../../app/shell/state';
import {
  attachedOf,
  draftOf,
  entriesOf,
  flagsOf,
  patchEntry,
  setEntries,
  setPreview,
  takeAttachments,
  takeDraft,
  takeUploaded,
  type Entry,
} from '../../app/discussions/composer-store';
import { withFolders, type AgentCommand } from '../../app/discussions/mentions';
import {
  MAX_FILE_BYTES,
  MAX_FILES,
  composeText,
  composerTexts,
  fileToken,
  hasTokens,
  withExtras,
  type Extras,
} from '../../app/discussions/text';
import { can } from '../../app/discussions/report';
import { isPdf, previewPdf } from './pdf-preview';
import { promptTitle, type Discussion } from '../../app/discussions/records';
import { agentNames, type Agent } from '../../app/discussions/choices';
import { sendMessage, startDiscussion, type Outcome, type StartOptions } from '../../app/discussions/sending';
import { discussionStore, findChat, setChats } from '../../app/discussions/store';

export const composerUiTexts = {
  needsUpdate: "Update this workstation's agents to attach files",
  transferBlocked: 'File transfer is turned off for this workspace.',
  couldNotAttach: "Couldn't attach the files",
  couldNotRemove: "Couldn't remove the file",
  stillUploading: 'Files are still uploading',
  couldNotSend: "Couldn't send the message",
  couldNotStart: "Couldn't start the session",
  startSession: 'Start session',
  startASession: 'Start a session',
  send: 'Send',
  sendNow: 'Send now',
  sendComments: 'Send comments',
  stop: 'Stop',
  addFiles: 'Add attachment',
  remove: 'Remove',
  sessionOptions: 'Session options',
  placeholder: 'Ask the agent, @ to mention a file, / for commands',
  couldNotListFiles: "Couldn't list the files",
  loadingFiles: 'Loading files',
  couldNotListCommands: "Couldn't list the commands",
  noCommands: 'No commands yet',
  loadingCommands: 'Loading commands',
  noMatches: (q: string) => `No matches for ${q}`,
  commands: 'Commands',
  skills: 'Skills',
  uploading: 'Uploading',
  failed: 'Failed',
  planMode: 'Plan mode',
  planModeHint: 'Explore and propose a plan before changing anything.',
  transcriptOf: 'Transcript:',
  planOf: 'Plan:',
};

const readDataUrl = (file: Blob) =>
  new Promise<string>((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(file);
  });

// Adds files to a composer: the checks first, then one entry and token per file and their uploads. Answers the
// tokens to put at the caret (none when refused).
export function addFiles(workstationId: string, discussionId: string, files: readonly File[]): string[] {
  if (!can(workstationId, 'attaches_files')) {
    showToast({ title: composerUiTexts.needsUpdate, tone: 'error' });
    return [];
  }
  if (fileTransferBlocked(appStore.get().workspaceId)) {
    showToast({ title: composerUiTexts.transferBlocked, tone: 'error' });
    return [];
  }
  const counted = entriesOf(discussionId).filter((e) => e.state !== 'failed').length;
  if (counted + files.length > MAX_FILES) {
    showToast({ title: composerUiTexts.couldNotAttach, body: composerTexts.tooManyFiles, tone: 'error' });
    return [];
  }
  const added: Entry[] = files.map((f) => ({ id: crypto.randomUUID(), fileName: f.name || composerTexts.pastedImage, state: 'uploading' }));
  setEntries(discussionId, (list) => [...list, ...added]);
  files.forEach((file, i) => void upload(workstationId, discussionId, added[i]!, file));
  return added.map((e) => fileToken(e.id));
}

async function upload(workstationId: string, discussionId: string, entry: Entry, file: File): Promise<void> {
  if (file.size > MAX_FILE_BYTES) {
    patchEntry(discussionId, entry.id, { state: 'failed', error: composerTexts.tooLarge(entry.fileName, file.size) });
    return;
  }
  if (file.type.startsWith('image/'))
    readDataUrl(file).then(
      (url) => entriesOf(discussionId).some((e) => e.id === entry.id) && setPreview(entry.id, { kind: 'image', url }),
      () => {},
    );
  else if (isPdf(file)) void previewPdf(discussionId, entry.id, file);
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const answer = (await rawBodyCall('discussion_attachment_upload', bytes, {
      'x-workstation-id': workstationId,
      'x-discussion-id': discussionId,
      'x-attachment-id': entry.id,
      'x-file-name': headerSafeFileName(file.name || 'pasted.png'),
    })) as { name?: unknown };
    const name = typeof answer?.name === 'string' ? answer.name : '';
    if (!patchEntry(discussionId, entry.id, { state: 'uploaded', name })) {
      // Removed while it uploaded: the stored copy goes too.
      void remoteCall('discussion_attachment_remove', { workstationId, discussionId, attachmentId: entry.id }).catch(() => {});
    }
  } catch (failure: unknown) {
    patchEntry(discussionId, entry.id, { state: 'failed', error: failureMessage(failure) });
  }
}

export async function removeEntry(workstationId: string, discussionId: string, entryId: string): Promise<void> {
  setEntries(discussionId, (list) => list.filter((e) => e.id !== entryId));
  setPreview(entryId, null);
  try {
    await remoteCall('discussion_attachment_remove', { workstationId, discussionId, attachmentId: entryId });
  } catch (failure: unknown) {
    showToast({ title: composerUiTexts.couldNotRemove, body: failureMessage(failure), tone: 'error' });
  }
}

// Entries whose token left the text go away with it.
export function dropUntokened(workstationId: string, discussionId: string, before: string, after: string): void {
  for (const e of entriesOf(discussionId))
    if (before.includes(fileToken(e.id)) && !after.includes(fileToken(e.id))) void removeEntry(workstationId, discussionId, e.id);
}

export const isUploading = (discussionId: string) => entriesOf(discussionId).some((e) => e.state === 'uploading');
export const uploadedOf = (discussionId: string) => entriesOf(discussionId).filter((e) => e.state === 'uploaded');

// The checkout's files and folders for mentions, once per checkout.
const fileLists = new Map<string, Promise<string[]>>();
export function checkoutPaths(workstationId: string, project: string, worktree: string | null): Promise<string[]> {
  const key = `${workstationId}\n${project}\n${worktree ?? ''}`;
  let list = fileLists.get(key);
  if (!list) {
    list = remoteCall('checkout_files', { workstationId, project, worktree }).then((answer) => {
      const raw = (answer as { files?: unknown })?.files;
      const files = Array.isArray(raw) ? raw : [];
      return withFolders(files.flatMap((f: unknown) => (f && typeof (f as { path?: unknown }).path === 'string' ? [(f as { path: string }).path] : [])));
    });
    list.catch(() => fileLists.delete(key));
    fileLists.set(key, list);
  }
  return list;
}

const COMMANDS_KEEP_MS = 30_000;
const commandLists = new Map<string, { at: number; list: Promise<AgentCommand[]> }>();
export function agentCommands(workstationId: string, discussionId: string | null, agent: string, project: string): Promise<AgentCommand[]> {
  const key = `${workstationId}\n${discussionId ?? `${agent}\n${project}`}`;
  const kept = commandLists.get(key);
  if (kept && Date.now() - kept.at < COMMANDS_KEEP_MS) return kept.list;
  const list = remoteCall('host_commands', { workstationId, discussionId, agent, project }).then((answer) => {
    const raw = Array.isArray(answer) ? answer : ((answer as { commands?: unknown })?.commands ?? []);
    return (raw as AgentCommand[]).filter((c) => c && typeof c.name === 'string');
  });
  list.catch(() => commandLists.delete(key));
  commandLists.set(key, { at: Date.now(), list });
  return list;
}
export const forgetCommands = () => commandLists.clear();

// The workstation's recent prompts, once per workstation; a sent prompt moves to their front.
const prompts = new Map<string, string[]>();
const promptReads = new Map<string, Promise<string[]>>();
export function recentPrompts(workstationId: string): Promise<string[]> {
  if (!can(workstationId, 'lists_prompts')) return Promise.resolve([]);
  let read = promptReads.get(workstationId);
  if (!read) {
    read = remoteCall('host_prompts', { workstationId }).then((answer) => {
      const raw = Array.isArray(answer) ? answer : ((answer as { prompts?: unknown })?.prompts ?? []);
      const texts = (raw as { text?: unknown }[]).flatMap((p) => (typeof p?.text === 'string' ? [p.text] : []));
      prompts.set(workstationId, [...(prompts.get(workstationId) ?? []), ...texts]);
      return prompts.get(workstationId)!;
    });
    read.catch(() => promptReads.delete(workstationId));
    promptReads.set(workstationId, read);
  }
  return read;
}
function promptSent(workstationId: string, text: string): void {
  prompts.set(workstationId, [text, ...(prompts.get(workstationId) ?? []).filter((t) => t !== text)]);
}
export const knownPrompts = (workstationId: string) => prompts.get(workstationId) ?? [];

// What the composer sends: the composed text with its extras and the stored names of its files.
export function takeMessage(discussionId: string, extras: Omit<Extras, 'snapshots' | 'sourceContext' | 'task'>): { text: string; files: string[] } | null {
  const uploaded = uploadedOf(discussionId);
  if (uploaded.length > MAX_FILES) {
    showToast({ title: composerUiTexts.couldNotSend, body: composerTexts.tooManyFiles, tone: 'error' });
    return null;
  }
  const text = takeDraft(discussionId);
  const entries = takeUploaded(discussionId);
  const files = entries.map((e) => ({ id: e.id, name: e.name ?? e.fileName }));
  const composed = composeText(text, files);
  const attached = takeAttachments(discussionId);
  const sourceContext = typeof attached.source?.context === 'string' ? attached.source.context : null;
  const full = withExtras(composed, { ...extras, snapshots: attached.snapshots, sourceContext, task: attached.task });
  return { text: full, files: files.map((f) => f.name) };
}

// How a composer's discussion starts: its memories switch (on unless turned off).
export function startOptionsOf(discussionId: string): StartOptions {
  return flagsOf(discussionId).memories === false ? { memories: 'none' } : {};
}

// Sends a message into a discussion; refused texts come back into its composer through the sending hooks.
export function sendNow(d: Discussion, text: string, files: string[], delivery: 'now' | 'queue' = 'now'): Promise<Outcome> {
  promptSent(d.workstationId ?? '', text);
  return sendMessage(d.id, { text, attachments: files, delivery, start: startOptionsOf(d.id) });
}

export type SendButton = { kind: 'stop' | 'comments' | 'send_now' | 'send'; label: string; enabled: boolean };

// The composer's primary button: stop while the agent works with nothing to send, the pending line comments, then
// the draft.
export function sendButton(at: { working: boolean; onHost: boolean; draft: boolean; comments: number }): SendButton {
  const t = composerUiTexts;
  if (at.working && at.onHost && !at.draft) return { kind: 'stop', label: t.stop, enabled: true };
  if (at.comments > 0) return { kind: 'comments', label: t.sendComments, enabled: !at.working };
  if (at.working) return { kind: 'send_now', label: t.sendNow, enabled: at.draft };
  return { kind: 'send', label: t.send, enabled: at.draft };
}

export const terminalTexts = {
  tokens: 'Remove the files and mentions. A terminal takes text only.',
  tooLong: (bytes: string) => `Shorten the first prompt to ${bytes} bytes or less.`,
  control: 'Remove the control characters from the first prompt.',
  linkedTooLong: "The linked work is too long for a terminal's first prompt. Start an agent session.",
  shellTask: 'Choose an agent to send the task to.',
  shellIssue: 'Choose an agent to send the issue to.',
  shell: 'Terminal',
  agentTerminal: (agent: string) => `${agent} terminal`,
  kind: 'Kind',
  agentKind: 'Agent',
  terminalKind: 'Terminal',
  program: 'Program',
  shellProgram: 'Shell',
};

export const TERMINAL_PROMPT_BYTES = 8_000;
const utf8Bytes = (s: string) => new TextEncoder().encode(s).length;
// Control characters other than tabs and line breaks.
const controls = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F]/;

export type TerminalProgram = 'shell' | Agent;

// Why a terminal session refuses its first prompt, or null. `linked` is the text the linked work adds.
export function terminalRefusal(text: string, o: { files: number; program: TerminalProgram; linked: string; task: boolean; issue: boolean }): string | null {
  if (hasTokens(text) || o.files > 0) return terminalTexts.tokens;
  const prompt = text.trim();
  if (utf8Bytes(prompt) > TERMINAL_PROMPT_BYTES) return terminalTexts.tooLong(TERMINAL_PROMPT_BYTES.toLocaleString('en-US'));
  if (controls.test(prompt)) return terminalTexts.control;
  if (o.linked && utf8Bytes(prompt ? `${prompt}\n\n${o.linked}` : o.linked) > TERMINAL_PROMPT_BYTES) return terminalTexts.linkedTooLong;
  if (o.program === 'shell' && o.task) return terminalTexts.shellTask;
  if (o.program === 'shell' && o.issue) return terminalTexts.shellIssue;
  return null;
}

export function terminalTitle(prompt: string, program: TerminalProgram): string {
  if (prompt.trim()) return promptTitle(prompt);
  return program === 'shell' ? terminalTexts.shell : terminalTexts.agentTerminal(agentNames[program]);
}

export type NewSession = {
  chatId: string;
  agent: 'claude' | 'codex' | 'opencode';
  project: string;
  plan: boolean;
  kind?: 'agent' | 'terminal';
  terminalProgram?: TerminalProgram;
  startsAutomatically?: boolean;
};

function newRecord(workstationId: string, s: NewSession, title: string, agent: Discussion['agent']): Discussion {
  const now = Date.now();
  const record: Discussion = {
    id: s.chatId,
    workstationId,
    title,
    project: s.project || '~',
    branch: '',
    agent,
    mode: 'ask_first',
    status: 'done',
    updatedAt: now,
    settledAt: now,
    creation: 'draft',
    changes: [],
  };
  setChats([record, ...discussionStore.get().chats.filter((c) => c.id !== s.chatId)]);
  return record;
}

// Creates the discussion of a new-session composer and opens it; its first message starts it on the workstation.
export async function startSession(workstationId: string, workspaceId: string, s: NewSession): Promise<boolean> {
  if (s.kind === 'terminal') return startTerminal(workstationId, workspaceId, s);
  const message = takeMessage(s.chatId, { plan: s.plan });
  if (!message) return false;
  const record = newRecord(workstationId, s, promptTitle(message.text), s.agent);
  tabs.openRoute({ kind: 'chat', workspaceId, chatId: s.chatId });
  const outcome = await sendNow(record, message.text, message.files);
  if (outcome.kind === 'failed' && findChat(s.chatId)?.live?.host === undefined) {
    showToast({ title: composerUiTexts.couldNotStart, body: outcome.message, tone: 'error' });
    return false;
  }
  return true;
}

// A terminal session is prepared on the workstation without a turn; its first prompt stays in the session's
// composer until its terminal takes it.
async function startTerminal(workstationId: string, workspaceId: string, s: NewSession): Promise<boolean> {
  const program = s.terminalProgram ?? 'shell';
  const text = draftOf(s.chatId);
  const attached = attachedOf(s.chatId);
  const sourceContext = typeof attached.source?.context === 'string' ? attached.source.context : null;
  const linked = withExtras('', { sourceContext, task: attached.task });
  const refused = terminalRefusal(text, { files: entriesOf(s.chatId).length, program, linked, task: attached.task !== null, issue: attached.source !== null });
  if (refused) {
    showToast({ title: composerUiTexts.couldNotStart, body: refused, tone: 'error' });
    return false;
  }
  newRecord(workstationId, s, terminalTitle(text, program), program === 'shell' ? s.agent : program);
  tabs.openRoute({ kind: 'chat', workspaceId, chatId: s.chatId });
  try {
    await startDiscussion(s.chatId, { ...startOptionsOf(s.chatId), prepareOnly: true });
    return true;
  } catch (failure: unknown) {
    showToast({ title: composerUiTexts.couldNotStart, body: failureMessage(failure), tone: 'error' });
    return false;
  }
}
