// A checkout file as its kind shows it: text in the code editor (with save, the read-only notice and the conflict
// bar), images, videos, documents, and what can't be shown. Markdown switches between source and a sanitised view.
import { useEffect, useMemo, useRef, useState } from 'react';

import { displayState, dropEdit, editOf, editStore, lineCounts, setEdit } from '../../app/checkout/edits';
import type { Checkout } from '../../app/checkout/keys';
import { placeOffsets, reveals, takeReveal } from '../../app/checkout/reveal';
import { fetchContent, useFileContent, type FileContent, type Missing } from '../../app/checkout/queries';
import { diskBase, isSaving, keepMine, saveEdit } from '../../app/checkout/save';
import { bytesFromBase64 } from '../../base/base64';
import { copyText } from '../../base/clipboard';
import { useStore } from '../../base/store';
import { openLink } from '../../core/commands';
import { failureMessage } from '../../core/failures';
import { Button } from '../../ui-kit/Button';
import { sanitizedMarkdown } from '../../ui-kit/markdown';
import { addLineComment, lineAnchor } from '../../app/discussions/line-comments';
import { showToast } from '../../app/session/toasts';
import { attachToDraft } from '../../app/terminals/chat';
import type { EditorHandle, EditorPick } from './codemirror';
import { ContextMenu } from './ContextMenu';
import { chatLabel, editorMenu, lineRange, pathAndLine, type EditorAction } from './editor-menu';
import { PdfView } from './PdfView';
import { explorerTexts as t } from './texts';
import styles from './Explorer.module.css';

const imageExtensions = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'avif', 'bmp', 'ico'];
const videoExtensions = ['mp4', 'webm', 'ogv', 'ogg'];
const extension = (path: string) => /\.([^./]+)$/.exec(path)?.[1]?.toLowerCase() ?? '';
const isMarkdown = (path: string) => ['md', 'markdown'].includes(extension(path));

// A video plays from a blob URL of its bytes (the page's media policy admits blob: and nothing wider).
function useBlobUrl(data: string | null, type: string): string | null {
  const url = useMemo(() => (data === null ? null : URL.createObjectURL(new Blob([bytesFromBase64(data) as BlobPart], { type }))), [data, type]);
  useEffect(() => () => (url ? URL.revokeObjectURL(url) : undefined), [url]);
  return url;
}

const svgDataUrl = (text: string) => `data:image/svg+xml;base64,${btoa(unescape(encodeURIComponent(text)))}`;

// An image source from the checkout: the file's bytes as a data URL (an SVG's text too, so it only ever shows as
// an image); a video's as a blob URL.
function sourceOf(content: FileContent | Missing | undefined): string | null {
  if (!content) return null;
  if (content.kind === 'image') return `data:${content.mimeType};base64,${content.dataBase64}`;
  if (content.kind === 'text') return svgDataUrl(content.content);
  return null;
}

function resolvePath(from: string, src: string): string | null {
  if (/^[a-z][a-z0-9+.-]*:/i.test(src) || src.startsWith('//')) return null;
  const parts = src.startsWith('/') ? [] : from.split('/').slice(0, -1);
  for (const p of src.replace(/[?#].*$/, '').split('/')) {
    if (p === '' || p === '.') continue;
    if (p === '..') parts.pop();
    else parts.push(decodeURIComponent(p));
  }
  return parts.join('/');
}

function MarkdownView(props: { checkout: Checkout; path: string; text: string }) {
  const { checkout, path, text } = props;
  const [sources, setSources] = useState<Record<string, string | null>>({});
  const wanted = useRef(new Set<string>());
  const html = useMemo(
    () =>
      sanitizedMarkdown(text, {
        resolveSource: (src) => {
          const file = resolvePath(path, src);
          if (file === null) return null;
          if (!(file in sources)) wanted.current.add(file);
          return sources[file] ?? null;
        },
      }),
    [text, path, sources],
  );
  useEffect(() => {
    const files = [...wanted.current].filter((f) => !(f in sources));
    wanted.current.clear();
    if (files.length === 0) return;
    let live = true;
    void Promise.all(
      files.map(async (f) => {
        const ext = extension(f);
        if (!imageExtensions.includes(ext) && !videoExtensions.includes(ext)) return [f, null] as const;
        try {
          const content = await fetchContent(checkout, f);
          if (content.kind === 'video') return [f, URL.createObjectURL(new Blob([bytesFromBase64(content.dataBase64) as BlobPart], { type: content.mimeType }))] as const;
          return [f, ext === 'svg' || content.kind === 'image' ? sourceOf(content) : null] as const;
        } catch {
          return [f, null] as const;
        }
      }),
    ).then((found) => live && setSources((s) => ({ ...s, ...Object.fromEntries(found) })));
    return () => {
      live = false;
    };
  }, [html, checkout, sources]);
  return (
    <div
      className={styles.markdown}
      data-testid="markdown-preview"
      onClick={(e) => {
        const a = (e.target as HTMLElement).closest('a');
        if (!a) return;
        e.preventDefault();
        const href = a.getAttribute('href');
        if (href && /^(https?:|mailto:)/i.test(href)) void openLink(href);
      }}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}

// `focusKey`: a new value gives the editor the keyboard (after the conflict bar's buttons, which go away when
// pressed), so Mod+S and typing go on where they were.
function Editor(props: { chatId: string; panelId: string; path: string; text: string; readOnly: boolean; onChange: (text: string) => void; onSave: () => void; shown: boolean; focusKey: number }) {
  const host = useRef<HTMLDivElement>(null);
  const handle = useRef<EditorHandle | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [comment, setComment] = useState<{ x: number; y: number; pick: EditorPick } | null>(null);
  const focused = useRef(props.focusKey);
  const focusWhenAsked = () => {
    if (!handle.current || latest.current.focusKey === focused.current) return;
    focused.current = latest.current.focusKey;
    handle.current.focus();
  };
  // A place this file was opened at (a search result, a symbol, a terminal link), taken once the editor is there.
  const pending = useStore(reveals, (s) => s.byPanel[props.panelId]);
  const revealWhenAsked = () => {
    if (!handle.current) return;
    const r = takeReveal(latest.current.panelId, latest.current.path);
    if (!r) return;
    if (r.line !== undefined) {
      const { from, to } = placeOffsets(handle.current.text(), { ...r, line: r.line });
      handle.current.select(from, to);
    }
    if (r.focus) handle.current.focus();
  };
  useEffect(() => {
    let live = true;
    void import('./codemirror').then(({ createEditor }) => {
      if (!live || !host.current) return;
      handle.current = createEditor(host.current, {
        text: latest.current.text,
        path: props.path,
        readOnly: props.readOnly,
        onChange: (text) => latest.current.onChange(text),
        onSave: () => latest.current.onSave(),
        onAddToChat: () => addToChat(),
        onMenu: (x, y) => setMenu({ x, y }),
      });
      focusWhenAsked();
      revealWhenAsked();
    });
    return () => {
      live = false;
      handle.current?.destroy();
      handle.current = null;
    };
  }, [props.path, props.readOnly]);
  useEffect(() => handle.current?.setText(props.text), [props.text]);
  useEffect(focusWhenAsked, [props.focusKey]);
  useEffect(revealWhenAsked, [pending, props.path]);

  // The selection (or the caret's line) goes into the discussion's draft as a block named by its path and lines.
  function addToChat() {
    const pick = handle.current?.pick();
    if (!pick) return;
    attachToDraft(latest.current.chatId, pick.text, chatLabel(latest.current.path, pick.first, pick.last));
  }
  const copy = (text: string) => void copyText(text).catch((f: unknown) => showToast({ title: t.couldntCopy, body: failureMessage(f), tone: 'error' }));
  const run = (action: EditorAction, at: { x: number; y: number }) => {
    const h = handle.current;
    if (!h) return;
    h.focus();
    switch (action) {
      case 'addToChat':
        return addToChat();
      case 'comment':
        return setComment({ ...at, pick: h.pick() });
      case 'copy':
      case 'cut': {
        const text = h.pick().text;
        if (!h.place().selected) return;
        copy(text);
        if (action === 'cut') h.insert('');
        return;
      }
      case 'paste':
        return void (navigator.clipboard?.readText() ?? Promise.reject(new Error('No clipboard'))).then(
          (text) => text && h.insert(text),
          (f: unknown) => showToast({ title: t.couldntPaste, body: failureMessage(f), tone: 'error' }),
        );
      case 'copyPathLine':
        return copy(pathAndLine(latest.current.path, h.place().line));
      default:
        h.run(action);
    }
  };
  const entries = menu && handle.current ? editorMenu(handle.current.place()) : [];
  return (
    <>
      <div className={styles.editor} ref={host} data-testid="code-editor" />
      {menu && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          testId="editor-menu"
          entries={entries.map((e) => ({ id: e.action, label: e.label, keys: e.keys, disabled: e.disabled, run: () => run(e.action, menu) }))}
          onClose={() => setMenu(null)}
        />
      )}
      {comment && (
        <CommentForm
          {...comment}
          onCancel={() => (setComment(null), handle.current?.focus())}
          onAdd={(text) => {
            const { pick } = comment;
            addLineComment(latest.current.chatId, {
              id: crypto.randomUUID(),
              path: latest.current.path,
              line: lineRange(pick.first, pick.last),
              anchor: lineAnchor(pick.lines),
              mode: 'file',
              text,
            });
            setComment(null);
            handle.current?.focus();
          }}
        />
      )}
    </>
  );
}

// The comment for the agent on the picked lines; it waits with the discussion's other comments until sent.
function CommentForm(props: { x: number; y: number; pick: EditorPick; onAdd: (text: string) => void; onCancel: () => void }) {
  const [text, setText] = useState('');
  const lines = lineRange(props.pick.first, props.pick.last);
  return (
    <form
      className={styles.commentForm}
      data-testid="comment-form"
      style={{ left: Math.max(4, Math.min(props.x, window.innerWidth - 330)), top: Math.max(4, Math.min(props.y, window.innerHeight - 160)) }}
      onSubmit={(e) => {
        e.preventDefault();
        if (text.trim()) props.onAdd(text.trim());
      }}
    >
      <label>{t.commentOn(lines)}</label>
      <textarea
        autoFocus
        aria-label={t.commentField}
        placeholder={t.commentField}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') props.onCancel();
          else if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) e.currentTarget.form?.requestSubmit();
        }}
      />
      <div className={styles.commentActions}>
        <Button tone="quiet" onClick={props.onCancel}>
          {t.cancel}
        </Button>
        <Button tone="primary" type="submit" disabled={!text.trim()}>
          {t.addComment}
        </Button>
      </div>
    </form>
  );
}

function DiffView(props: { mine: string; disk: string }) {
  // The two texts line by line: removed disk lines, then added lines of the member's, around common ones.
  const a = props.disk.split(/\r?\n/);
  const b = props.mine.split(/\r?\n/);
  const rows: { kind: 'same' | 'del' | 'add'; text: string }[] = [];
  const n = a.length;
  const m = b.length;
  const table = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
  for (let i = n - 1; i >= 0; i--) for (let j = m - 1; j >= 0; j--) table[i]![j] = a[i] === b[j] ? table[i + 1]![j + 1]! + 1 : Math.max(table[i + 1]![j]!, table[i]![j + 1]!);
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] === b[j]) rows.push({ kind: 'same', text: a[i++]! }), j++;
    else if (j < m && (i === n || table[i]![j + 1]! >= table[i + 1]![j]!)) rows.push({ kind: 'add', text: b[j++]! });
    else rows.push({ kind: 'del', text: a[i++]! });
  }
  return (
    <pre className={styles.diff} data-testid="compare-view">
      {rows.map((r, k) => (
        <div key={k} className={styles[r.kind]}>
          {r.kind === 'add' ? '+ ' : r.kind === 'del' ? '− ' : '  '}
          {r.text}
        </div>
      ))}
    </pre>
  );
}

function TextFile(props: { checkout: Checkout; panelId: string; path: string; content: Extract<FileContent, { kind: 'text' }> | Missing; shown: boolean }) {
  const { checkout, panelId, path, content } = props;
  const edit = useStore(editStore, (s) => s.byPanel[panelId]?.[path]);
  const disk = diskBase(content)!;
  const state = displayState(edit, disk.hash);
  const readOnly = content.kind === 'text' ? content.readOnly : null;
  const [error, setError] = useState<string | null>(null);
  const [comparing, setComparing] = useState(false);
  const [preview, setPreview] = useState(false);
  const [busy, setBusy] = useState(false);
  const [focusKey, setFocusKey] = useState(0);
  const backToEditor = () => (setComparing(false), setFocusKey((k) => k + 1));
  const shownText = edit ? edit.text : disk.text;
  const save = async () => {
    setBusy(true);
    const result = await saveEdit(checkout, panelId, path, content);
    setBusy(isSaving(panelId, path));
    setError(result.kind === 'failed' ? result.message : null);
  };
  const counts = state === 'changed_on_disk' && edit ? lineCounts(edit.text, disk.text) : null;
  return (
    <div className={styles.viewer} data-testid="file-viewer" data-path={path} data-state={state}>
      <header className={styles.viewerHeader}>
        <span className={styles.path} title={path}>
          {path}
        </span>
        {state !== 'following_disk' && <span className={styles.dot} title={t.edited} aria-label={t.edited} data-testid="edited-dot" />}
        {isMarkdown(path) && (
          <Button tone="quiet" onClick={() => setPreview((p) => !p)}>
            {preview ? t.viewSource : t.previewMarkdown}
          </Button>
        )}
        {edit && (
          <Button tone="primary" disabled={busy} onClick={() => void save()} title={`${t.save} (Mod+S)`}>
            {busy ? t.saving : t.save}
          </Button>
        )}
        <Button tone="quiet" onClick={() => void navigator.clipboard?.writeText(shownText).catch(() => {})}>
          {t.copyFile}
        </Button>
        <Button tone="quiet" onClick={() => void navigator.clipboard?.writeText(path).catch(() => {})}>
          {t.copyPath}
        </Button>
      </header>
      {error && (
        <div className={`${styles.bar} ${styles.error}`} role="alert" data-testid="save-error">
          <span>{error}</span>
          <Button tone="quiet" onClick={() => setError(null)}>
            {t.dismiss}
          </Button>
        </div>
      )}
      {readOnly && <div className={styles.bar}>{t.readOnly[readOnly]}</div>}
      {counts && (
        <div className={`${styles.bar} ${styles.warn}`} role="status" data-testid="conflict-bar">
          <span>{t.changedOnDisk}</span>
          <span className={styles.counts}>
            +{counts.added} −{counts.removed}
          </span>
          <Button onClick={() => setComparing((c) => !c)}>{t.compare}</Button>
          <Button onClick={() => (keepMine(panelId, path, content), backToEditor())}>{t.keepMine}</Button>
          <Button onClick={() => (dropEdit(panelId, path), backToEditor())}>{t.reload}</Button>
        </div>
      )}
      {comparing && edit && counts ? (
        <DiffView mine={edit.text} disk={disk.text} />
      ) : preview ? (
        <MarkdownView checkout={checkout} path={path} text={shownText} />
      ) : (
        <Editor
          chatId={checkout.discussionId}
          panelId={panelId}
          path={path}
          text={shownText}
          readOnly={readOnly !== null}
          shown={props.shown}
          focusKey={focusKey}
          onChange={(text) => setEdit(panelId, path, text, editOf(panelId, path)?.base ?? disk)}
          onSave={() => void save()}
        />
      )}
    </div>
  );
}

function Media(props: { path: string; content: FileContent }) {
  const { content, path } = props;
  const [zoom, setZoom] = useState(false);
  const video = content.kind === 'video' ? content : null;
  const url = useBlobUrl(video?.dataBase64 ?? null, video?.mimeType ?? '');
  switch (content.kind) {
    case 'image':
      return (
        <div className={styles.media}>
          <img
            src={sourceOf(content) ?? undefined}
            alt={path}
            className={zoom ? styles.zoomed : styles.fitted}
            onClick={() => setZoom((z) => !z)}
            data-testid="image-view"
          />
        </div>
      );
    case 'video':
      return (
        <div className={styles.media}>
          {url && <video src={url} controls data-testid="video-view" className={styles.fitted} />}
        </div>
      );
    case 'pdf':
      return <PdfView dataBase64={content.dataBase64} />;
    case 'binary':
      return <p className={styles.notice}>{t.binary(content.sizeBytes)}</p>;
    case 'too_large':
      return <p className={styles.notice}>{t.tooLarge(content.sizeBytes, content.limitBytes)}</p>;
    case 'text':
      return null;
  }
}

export function Viewer(props: { checkout: Checkout; panelId: string; path: string | null; shown: boolean }) {
  const { checkout, panelId, path } = props;
  const query = useFileContent(checkout, path);
  const hasEdit = useStore(editStore, (s) => (path ? s.byPanel[panelId]?.[path] !== undefined : false));
  if (path === null) return <p className={styles.notice}>{t.noFile}</p>;
  if (query.status === 'pending') return <p className={styles.notice}>{t.loading}</p>;
  if (query.status === 'error')
    return (
      <div className={`${styles.bar} ${styles.error}`} role="alert">
        <span>{failureMessage(query.error)}</span>
        <Button onClick={() => void query.refetch()}>{t.retry}</Button>
      </div>
    );
  const content = query.data;
  // An SVG's text is an image (a data URL), never markup in the page.
  if (content.kind === 'text' && extension(path) === 'svg')
    return (
      <div className={styles.viewer} data-testid="file-viewer" data-path={path} data-state="following_disk">
        <header className={styles.viewerHeader}>
          <span className={styles.path}>{path}</span>
        </header>
        <div className={styles.media}>
          <img src={svgDataUrl(content.content)} alt={path} className={styles.fitted} data-testid="image-view" />
        </div>
      </div>
    );
  if (content.kind === 'text' || (content.kind === 'missing' && hasEdit))
    return <TextFile checkout={checkout} panelId={panelId} path={path} content={content} shown={props.shown} />;
  if (content.kind === 'missing') return <p className={styles.notice}>{t.noFile}</p>;
  return (
    <div className={styles.viewer} data-testid="file-viewer" data-path={path} data-state="following_disk">
      <header className={styles.viewerHeader}>
        <span className={styles.path}>{path}</span>
      </header>
      <Media path={path} content={content} />
    </div>
  );
}
