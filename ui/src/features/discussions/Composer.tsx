// The composer: an editable text with tokens shown as chips, the typeahead for mentions and commands, recall of
// earlier prompts, the attached files, and the send button. The discussion composer and the new-session composer
// both use it; what sending does is theirs.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';

import { useStore } from '../../base/store';
import { isMac } from '../../core/window-kind';
import { readJson, storageKeys } from '../../state/storage-keys';
import { composerStore, emptyAttached, setAttached, setDraft, type Attached, type Entry } from '../../app/discussions/composer-store';
import { matchCommands, rankMentions, type AgentCommand } from '../../app/discussions/mentions';
import {
  composerTexts,
  joinParts,
  parseText,
  pasteBecomesFile,
  pathToken,
  recallList,
  replaceWord,
  stripMarkers,
  typeaheadAt,
  type Part,
} from '../../app/discussions/text';
import {
  addFiles,
  agentCommands,
  checkoutPaths,
  composerUiTexts as t,
  dropUntokened,
  knownPrompts,
  recentPrompts,
  removeEntry,
} from './composer';
import { SessionOptions } from './SessionOptions';
import styles from './Composer.module.css';

export type ComposerProps = {
  discussionId: string;
  workstationId: string;
  project: string;
  worktree: string | null;
  agent: string;
  // Whether the discussion runs on the workstation (its commands are listed for it, else for the agent).
  started: boolean;
  // The texts this discussion sent, newest first (recall walks them before the workstation's).
  ownTexts: readonly string[];
  // The primary action's label, whether it may run now, and running it.
  sendLabel: string;
  canSend: boolean;
  onSend: () => void;
  // While the agent works: Tab queues, Escape stops.
  working?: { queue: () => void; stop: () => void } | null;
  // Ctrl or Meta with Enter while an approval waits.
  onAllowShortcut?: (() => void) | null;
  plan: boolean;
  onTogglePlan: () => void;
  autoFocus?: boolean;
  // The session options menu: the workspace its links are read from, and whether this is an existing discussion.
  workspaceId: string | null;
  existing: boolean;
};

const mod = (e: { ctrlKey: boolean; metaKey: boolean }) => e.ctrlKey || e.metaKey;

function sendKey(): 'enter' | 'mod_enter' {
  const v = readJson(storageKeys.sendKey) as { sendKey?: unknown } | undefined;
  return v?.sendKey === 'mod_enter' ? 'mod_enter' : 'enter';
}

function chipLabel(p: Part, entries: readonly Entry[]): string {
  switch (p.kind) {
    case 'file':
      return entries.find((e) => e.id === p.id)?.fileName ?? composerTexts.pastedImage;
    case 'path':
      return p.path;
    case 'element':
      return p.element.selector;
    case 'log':
      return p.log.label;
    case 'text':
      return p.text;
  }
}

function serialise(node: Node): string {
  let out = '';
  node.childNodes.forEach((c) => {
    if (c.nodeType === Node.TEXT_NODE) out += stripMarkers(c.nodeValue ?? '');
    else if (c instanceof HTMLElement) {
      if (c.dataset.token) out += c.dataset.token;
      else if (c.tagName === 'BR') out += '\n';
      else {
        if ((c.tagName === 'DIV' || c.tagName === 'P') && out && !out.endsWith('\n')) out += '\n';
        out += serialise(c);
      }
    }
  });
  return out;
}

function readEditor(el: HTMLElement): string {
  if (el.childNodes.length === 1 && el.firstChild instanceof HTMLBRElement) return '';
  return serialise(el);
}

function render(el: HTMLElement, text: string, entries: readonly Entry[]): void {
  el.textContent = '';
  for (const p of parseText(text)) {
    if (p.kind === 'text') {
      el.appendChild(document.createTextNode(p.text));
      continue;
    }
    const span = document.createElement('span');
    span.contentEditable = 'false';
    span.className = styles.chip!;
    span.dataset.kind = p.kind;
    // The token as the text holds it, read back by `serialise`.
    span.dataset.token = joinParts([p]);
    span.textContent = chipLabel(p, entries);
    el.appendChild(span);
  }
}

function caretOffset(el: HTMLElement): number {
  const sel = window.getSelection();
  if (!sel || sel.rangeCount === 0 || !el.contains(sel.anchorNode)) return readEditor(el).length;
  const r = sel.getRangeAt(0);
  const pre = document.createRange();
  pre.selectNodeContents(el);
  pre.setEnd(r.startContainer, r.startOffset);
  const holder = document.createElement('div');
  holder.appendChild(pre.cloneContents());
  return serialise(holder).length;
}

function setCaret(el: HTMLElement, offset: number): void {
  const range = document.createRange();
  let count = 0;
  let placed = false;
  for (const node of Array.from(el.childNodes)) {
    const len = node.nodeType === Node.TEXT_NODE ? (node.nodeValue ?? '').length : node instanceof HTMLElement && node.dataset.token ? node.dataset.token.length : 1;
    if (node.nodeType === Node.TEXT_NODE && offset <= count + len) {
      range.setStart(node, offset - count);
      placed = true;
      break;
    }
    count += len;
    if (offset <= count) {
      range.setStartAfter(node);
      placed = true;
      break;
    }
  }
  if (!placed) {
    range.selectNodeContents(el);
    range.collapse(false);
  }
  range.collapse(true);
  const sel = window.getSelection();
  sel?.removeAllRanges();
  sel?.addRange(range);
}

const noEntries: Entry[] = [];
const noAttached: Attached = emptyAttached();

type Typeahead = { kind: 'mention' | 'command'; query: string; start: number };
type Item = { key: string; label: string; hint?: string; group?: string; insert: string };

export function Composer(props: ComposerProps) {
  const { discussionId, workstationId } = props;
  const text = useStore(composerStore, (s) => s.drafts[discussionId] ?? '');
  const entries = useStore(composerStore, (s) => s.entries[discussionId] ?? noEntries);
  const previews = useStore(composerStore, (s) => s.previews);
  const draftError = useStore(composerStore, (s) => s.draftErrors[discussionId] ?? null);
  const attached = useStore(composerStore, (s) => s.attachments[discussionId] ?? noAttached);
  const editor = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const shown = useRef<string | null>(null);
  const pendingCaret = useRef<number | null>(null);
  const composing = useRef(false);
  const [typeahead, setTypeahead] = useState<Typeahead | null>(null);
  const [dismissedAt, setDismissedAt] = useState<number | null>(null);
  const [items, setItems] = useState<{ state: 'loading' | 'failed' | 'ready'; list: Item[] }>({ state: 'ready', list: [] });
  const [active, setActive] = useState(0);
  const recall = useRef<{ index: number; stash: string } | null>(null);

  // The editor shows the store's text; what the member typed is already there.
  useLayoutEffect(() => {
    const el = editor.current;
    if (!el) return;
    if (readEditor(el) !== text) render(el, text, entries);
    shown.current = text;
    if (pendingCaret.current !== null) {
      setCaret(el, pendingCaret.current);
      pendingCaret.current = null;
    }
  }, [text, entries]);

  useEffect(() => {
    if (props.autoFocus) editor.current?.focus();
  }, [props.autoFocus]);
  useEffect(() => {
    recentPrompts(workstationId).catch(() => {});
  }, [workstationId]);

  const commit = (next: string, caret?: number) => {
    const before = shown.current ?? '';
    if (caret !== undefined) pendingCaret.current = caret;
    shown.current = next;
    setDraft(discussionId, next);
    dropUntokened(workstationId, discussionId, before, next);
  };

  const insertAtCaret = (insert: string) => {
    const el = editor.current!;
    const current = readEditor(el);
    const at = caretOffset(el);
    commit(current.slice(0, at) + insert + current.slice(at), at + insert.length);
  };

  const attach = (files: File[]) => {
    if (!files.length) return;
    const tokens = addFiles(workstationId, discussionId, files);
    if (tokens.length) insertAtCaret(tokens.join(''));
  };

  // The typeahead's state from the text and the caret.
  const refreshTypeahead = () => {
    const el = editor.current;
    if (!el) return;
    const found = typeaheadAt(readEditor(el), caretOffset(el));
    if (!found || found.start === dismissedAt) {
      if (!found) setDismissedAt(null);
      setTypeahead(null);
      return;
    }
    if (found.kind === 'command' && !props.agent) return setTypeahead(null);
    setTypeahead(found);
  };

  useEffect(() => {
    if (!typeahead) return;
    let live = true;
    if (typeahead.kind === 'mention') {
      setItems((s) => ({ state: s.list.length ? s.state : 'loading', list: s.list }));
      checkoutPaths(workstationId, props.project || '~', props.worktree).then(
        (paths) => live && setItems({ state: 'ready', list: rankMentions(typeahead.query, paths).map((p) => ({ key: p, label: p, insert: pathToken(p) })) }),
        () => live && setItems({ state: 'failed', list: [] }),
      );
    } else {
      setItems({ state: 'loading', list: [] });
      agentCommands(workstationId, props.started ? discussionId : null, props.agent, props.project || '~').then(
        (commands: AgentCommand[]) =>
          live &&
          setItems({
            state: 'ready',
            list: matchCommands(typeahead.query, commands).flatMap((g) =>
              g.items.map((c) => ({ key: `${g.group}:${c.name}`, label: `/${c.name}`, hint: c.description, group: g.group === 'command' ? t.commands : t.skills, insert: c.insert })),
            ),
          }),
        () => live && setItems({ state: 'failed', list: [] }),
      );
    }
    setActive(0);
    return () => {
      live = false;
    };
  }, [typeahead?.kind, typeahead?.query, workstationId, props.project, props.worktree, props.agent]);

  const pick = (item: Item) => {
    const el = editor.current!;
    const current = readEditor(el);
    const caret = caretOffset(el);
    const start = typeahead?.start ?? caret;
    const replaced = replaceWord(current, start, caret, item.insert);
    setTypeahead(null);
    commit(replaced.text, replaced.caret);
  };

  const onInput = () => {
    if (composing.current) return;
    recall.current = null;
    const el = editor.current!;
    commit(readEditor(el));
    refreshTypeahead();
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.nativeEvent.isComposing || composing.current) return;
    const el = editor.current!;
    const plain = !e.shiftKey && !e.metaKey && !e.altKey && !e.ctrlKey;
    if (typeahead && items.list.length) {
      const move = (by: number) => {
        e.preventDefault();
        setActive((i) => (i + by + items.list.length) % items.list.length);
      };
      if (e.key === 'ArrowDown' || (e.ctrlKey && e.key === 'n')) return move(1);
      if (e.key === 'ArrowUp' || (e.ctrlKey && e.key === 'p')) return move(-1);
      if ((e.key === 'Enter' || e.key === 'Tab') && !e.shiftKey) {
        e.preventDefault();
        return pick(items.list[active] ?? items.list[0]!);
      }
    }
    if (typeahead && e.key === 'Escape') {
      e.preventDefault();
      setDismissedAt(typeahead.start);
      setTypeahead(null);
      return;
    }
    const current = readEditor(el);
    const caret = caretOffset(el);
    if (e.key === 'ArrowUp' && plain && !current.slice(0, caret).includes('\n') && entries.length === 0) {
      const list = recallList(props.ownTexts, knownPrompts(workstationId));
      const r = recall.current ?? { index: -1, stash: current };
      if (r.index + 1 < list.length) {
        e.preventDefault();
        recall.current = { ...r, index: r.index + 1 };
        commit(list[r.index + 1]!, 0);
      }
      return;
    }
    if (e.key === 'ArrowDown' && plain && !current.slice(caret).includes('\n') && recall.current) {
      e.preventDefault();
      const r = recall.current;
      const list = recallList(props.ownTexts, knownPrompts(workstationId));
      if (r.index <= 0) {
        recall.current = null;
        commit(r.stash, r.stash.length);
      } else {
        recall.current = { ...r, index: r.index - 1 };
        const next = list[r.index - 1]!;
        commit(next, next.length);
      }
      return;
    }
    if (e.key === 'Tab' && e.shiftKey && !mod(e)) {
      e.preventDefault();
      props.onTogglePlan();
      return;
    }
    if (e.key === 'Enter' && mod(e) && props.onAllowShortcut) {
      e.preventDefault();
      props.onAllowShortcut();
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      if (sendKey() === 'enter' || mod(e)) {
        e.preventDefault();
        if (props.canSend) props.onSend();
        return;
      }
    }
    if (e.key === 'Enter' && e.shiftKey) {
      e.preventDefault();
      insertAtCaret('\n');
      return;
    }
    if (props.working && e.key === 'Tab' && plain && current.trim()) {
      e.preventDefault();
      props.working.queue();
      return;
    }
    if (props.working && e.key === 'Escape') {
      e.preventDefault();
      props.working.stop();
      return;
    }
    if (e.key.toLowerCase() === 'u' && (isMac ? e.metaKey : e.ctrlKey) && !e.shiftKey && !e.altKey) {
      e.preventDefault();
      fileInput.current?.click();
    }
  };

  const onPaste = (e: React.ClipboardEvent<HTMLDivElement>) => {
    const files = Array.from(e.clipboardData.files);
    if (files.length) {
      e.preventDefault();
      attach(files);
      return;
    }
    const pasted = e.clipboardData.getData('text/plain');
    e.preventDefault();
    if (pasteBecomesFile(pasted)) attach([new File([pasted], composerTexts.pastedTextName, { type: 'text/plain' })]);
    else insertAtCaret(stripMarkers(pasted));
  };

  const groups = items.list.reduce<{ group?: string; items: Item[] }[]>((out, item) => {
    const last = out[out.length - 1];
    if (last && last.group === item.group) last.items.push(item);
    else out.push({ group: item.group, items: [item] });
    return out;
  }, []);

  const empty =
    items.state === 'failed'
      ? typeahead?.kind === 'mention'
        ? t.couldNotListFiles
        : t.couldNotListCommands
      : items.state === 'loading'
        ? typeahead?.kind === 'mention'
          ? t.loadingFiles
          : t.loadingCommands
        : typeahead?.kind === 'command' && typeahead.query === ''
          ? t.noCommands
          : t.noMatches(typeahead?.query ?? '');

  return (
    <div
      className={styles.composer}
      data-testid="composer"
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        attach(Array.from(e.dataTransfer.files));
      }}
    >
      {typeahead && (
        <div className={styles.typeahead} role="listbox" data-testid="typeahead" data-kind={typeahead.kind}>
          {items.list.length === 0 && <div className={styles.empty}>{empty}</div>}
          {groups.map((g, gi) => (
            <div key={gi}>
              {g.group && <div className={styles.group}>{g.group}</div>}
              {g.items.map((item) => {
                const i = items.list.indexOf(item);
                return (
                  <div
                    key={item.key}
                    role="option"
                    aria-selected={i === active}
                    className={i === active ? `${styles.item} ${styles.active}` : styles.item}
                    onMouseDown={(e) => {
                      e.preventDefault();
                      pick(item);
                    }}
                  >
                    <span>{item.label}</span>
                    {item.hint && <span className={styles.hint}>{item.hint}</span>}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
      )}
      <AttachedRow discussionId={discussionId} attached={attached} />
      {entries.length > 0 && (
        <ul className={styles.entries} data-testid="composer-files">
          {entries.map((e) => {
            const preview = previews[e.id];
            return (
              <li key={e.id} data-state={e.state} title={e.error ?? e.fileName}>
                {preview?.kind === 'image' && <img src={preview.url} alt="" className={styles.thumb} />}
                {preview?.kind === 'pdf' && <img src={preview.pageUrl} alt="" className={styles.pageThumb} data-testid="pdf-preview" />}
                <span>{e.fileName}</span>
                {e.state === 'uploading' && <span className={styles.hint}>{t.uploading}</span>}
                {e.state === 'failed' && <span className={styles.error}>{e.error ?? t.failed}</span>}
                <button type="button" aria-label={`${t.remove} ${e.fileName}`} onClick={() => void removeEntry(workstationId, discussionId, e.id).then(() => {
                  const el = editor.current;
                  if (el) commit(readEditor(el).split(joinParts([{ kind: 'file', id: e.id }])).join(''));
                })}>
                  ×
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div
        ref={editor}
        className={styles.editor}
        contentEditable
        suppressContentEditableWarning
        role="textbox"
        aria-multiline="true"
        aria-label={t.placeholder}
        data-placeholder={t.placeholder}
        data-empty={text === '' ? 'true' : undefined}
        data-testid="composer-editor"
        onInput={onInput}
        onKeyDown={onKeyDown}
        onKeyUp={(e) => {
          if (['ArrowLeft', 'ArrowRight', 'Home', 'End'].includes(e.key)) refreshTypeahead();
        }}
        onClick={refreshTypeahead}
        onPaste={onPaste}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={() => {
          composing.current = false;
          onInput();
        }}
      />
      <div className={styles.bar}>
        <SessionOptions
          discussionId={discussionId}
          workstationId={workstationId}
          workspaceId={props.workspaceId}
          existing={props.existing}
          started={props.started}
          onAddFiles={() => fileInput.current?.click()}
        />
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          data-testid="composer-file-input"
          onChange={(e) => {
            attach(Array.from(e.target.files ?? []));
            e.target.value = '';
          }}
        />
        <button
          type="button"
          className={props.plan ? `${styles.toggle} ${styles.on}` : styles.toggle}
          aria-pressed={props.plan}
          title={t.planModeHint}
          onClick={props.onTogglePlan}
        >
          {t.planMode}
        </button>
        {draftError && (
          <span className={styles.error} title={draftError} data-testid="draft-error">
            Draft not saved
          </span>
        )}
        <span className={styles.spacer} />
        <button type="button" className={styles.send} disabled={!props.canSend} onClick={props.onSend} data-testid="composer-send">
          {props.sendLabel}
        </button>
      </div>
    </div>
  );
}


// What goes with the message besides the text: attached transcripts and plans, the linked source and task.
function AttachedRow({ discussionId, attached }: { discussionId: string; attached: Attached }) {
  const chips: { key: string; label: string; hint?: string; remove: () => void }[] = [
    ...attached.snapshots.map((s) => ({
      key: s.id,
      label: `${s.kind === 'plan' ? t.planOf : t.transcriptOf} ${s.title}`,
      remove: () => setAttached(discussionId, { snapshots: attached.snapshots.filter((x) => x.id !== s.id) }),
    })),
  ];
  if (attached.source)
    chips.push({
      key: 'source',
      label: typeof attached.source.title === 'string' ? attached.source.title : String(attached.source.url ?? ''),
      hint: typeof attached.source.url === 'string' ? attached.source.url : undefined,
      remove: () => setAttached(discussionId, { source: null }),
    });
  if (attached.task)
    chips.push({ key: 'task', label: `${attached.task.identifier} ${attached.task.title}`, hint: attached.task.url, remove: () => setAttached(discussionId, { task: null }) });
  if (chips.length === 0) return null;
  return (
    <ul className={styles.entries} data-testid="composer-attached">
      {chips.map((c) => (
        <li key={c.key} title={c.hint ?? c.label} data-state="uploaded">
          <span>{c.label}</span>
          <button type="button" aria-label={`${t.remove} ${c.label}`} onClick={c.remove}>
            ×
          </button>
        </li>
      ))}
    </ul>
  );
}
