// The files tab of a session panel: the checkout's tree (filtered, virtualised) above the opened file's viewer,
// with creating, renaming and deleting entries.
import { useEffect, useMemo, useRef, useState } from 'react';

import type { PanelTabProps } from '../../app/contributions';
import { movePath, removePath } from '../../app/checkout/edits';
import { createEntry, deleteEntry, invalidateCheckout, renameEntry, useCheckoutFiles } from '../../app/checkout/queries';
import { openTab, retargetTab } from '../../app/windows/session-panels';
import { failureMessage } from '../../core/failures';
import { isMac } from '../../core/window-kind';
import { Button } from '../../ui-kit/Button';
import { Dialog } from '../../ui-kit/Dialog';
import { ContextMenu } from './ContextMenu';
import { createdFolders, expandedFolders } from './state';
import { alreadyExists, ancestors, entryPath, treeRows, visibleRange, type Row } from './tree';
import { explorerTexts as t } from './texts';
import { Viewer } from './Viewer';
import styles from './Explorer.module.css';

export const rowPx = 28;
export const overscan = 12;

type Field = { kind: 'file' | 'folder' | 'rename'; at: string; initial: string };
type Menu = { row: Row; x: number; y: number };

export function Tree(props: {
  rows: Row[];
  opened: string | null;
  onOpen: (row: Row, newTab: boolean) => void;
  onMenu: (m: Menu) => void;
}) {
  const { rows, opened } = props;
  const box = useRef<HTMLDivElement>(null);
  const [scroll, setScroll] = useState({ top: 0, height: 400 });
  const [focused, setFocused] = useState<string | null>(null);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setScroll({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // The opened file is scrolled into view when outside.
  useEffect(() => {
    const el = box.current;
    const at = rows.findIndex((r) => r.path === opened);
    if (!el || at < 0) return;
    const top = at * rowPx;
    if (top < el.scrollTop || top + rowPx > el.scrollTop + el.clientHeight) el.scrollTop = Math.max(0, top - el.clientHeight / 2);
  }, [opened, rows]);
  const { first, last } = visibleRange(rows.length, rowPx, scroll.top, scroll.height, overscan);
  const drawn = new Set<number>();
  for (let i = first; i <= last; i++) drawn.add(i);
  const focusedAt = rows.findIndex((r) => r.path === focused);
  if (focusedAt >= 0) drawn.add(focusedAt);
  return (
    <div
      className={styles.tree}
      ref={box}
      role="tree"
      data-testid="file-tree"
      data-rows={rows.length}
      onScroll={(e) => setScroll({ top: e.currentTarget.scrollTop, height: e.currentTarget.clientHeight })}
    >
      <div style={{ height: rows.length * rowPx, position: 'relative' }}>
        {[...drawn].map((i) => {
          const r = rows[i]!;
          return (
            <div
              key={r.path}
              role="treeitem"
              tabIndex={0}
              aria-expanded={r.folder ? r.expanded : undefined}
              aria-selected={r.path === opened}
              className={styles.row}
              data-path={r.path}
              style={{ top: i * rowPx, height: rowPx, paddingLeft: 8 + r.depth * 14 }}
              onFocus={() => setFocused(r.path)}
              onClick={(e) => props.onOpen(r, isMac ? e.metaKey : e.ctrlKey)}
              onAuxClick={(e) => e.button === 1 && props.onOpen(r, true)}
              onKeyDown={(e) => e.key === 'Enter' && props.onOpen(r, false)}
              onContextMenu={(e) => {
                e.preventDefault();
                props.onMenu({ row: r, x: e.clientX, y: e.clientY });
              }}
            >
              <span className={styles.twisty} aria-hidden="true">
                {r.folder ? (r.expanded ? '▾' : '▸') : ''}
              </span>
              {r.name}
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function FilesTab(props: PanelTabProps) {
  const { checkout, panelId, tab } = props;
  const files = useCheckoutFiles(checkout);
  const [filter, setFilter] = useState('');
  const created = createdFolders.use(panelId);
  const expanded = expandedFolders.use(panelId);
  const [field, setField] = useState<Field | null>(null);
  const [fieldText, setFieldText] = useState('');
  const [fieldError, setFieldError] = useState<string | null>(null);
  const [barError, setBarError] = useState<string | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [deleting, setDeleting] = useState<Row | null>(null);
  const filterBox = useRef<HTMLInputElement>(null);
  const opened = tab.target ?? null;
  const paths = useMemo(() => files.data?.files.map((f) => f.path) ?? [], [files.data]);
  // The ancestors of the opened file are always expanded.
  const open = useMemo(() => new Set([...expanded, ...(opened ? ancestors(opened) : [])]), [expanded, opened]);
  const rows = useMemo(() => treeRows(paths, created, filter, open), [paths, created, filter, open]);

  useEffect(() => {
    if (!props.shown) return;
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (e.key !== '/' || e.metaKey || e.ctrlKey || e.altKey) return;
      if (target?.closest('input, textarea, [contenteditable], .cm-editor, [role=dialog]')) return;
      e.preventDefault();
      filterBox.current?.focus();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [props.shown]);

  const openRow = (r: Row, newTab: boolean) => {
    if (r.folder) expandedFolders.toggle(panelId, r.path);
    else if (newTab) openTab(panelId, 'files', { target: r.path });
    else retargetTab(panelId, tab.id, r.path);
  };

  const startField = (kind: Field['kind'], at: string) => {
    const initial = kind === 'rename' ? at : at ? `${at}/` : '';
    setField({ kind, at, initial });
    setFieldText(initial);
    setFieldError(null);
    setMenu(null);
  };

  const submitField = async () => {
    if (!field) return;
    const path = entryPath(fieldText);
    if (!path) return;
    if (field.kind === 'rename' && path === field.at) {
      setField(null);
      return;
    }
    if (alreadyExists(path, paths, created)) {
      setFieldError(t.alreadyExists(path));
      return;
    }
    try {
      if (field.kind === 'rename') {
        await renameEntry(checkout, field.at, path);
        movePath(panelId, field.at, path);
      } else {
        await createEntry(checkout, path, field.kind);
        if (field.kind === 'folder') createdFolders.add(panelId, `${path}/`);
      }
      setField(null);
      expandedFolders.expand(panelId, ancestors(path));
      await invalidateCheckout(checkout);
      if (field.kind === 'file') retargetTab(panelId, tab.id, path);
    } catch (failure: unknown) {
      setFieldError(failureMessage(failure));
    }
  };

  const confirmDelete = async () => {
    const r = deleting;
    if (!r) return;
    setDeleting(null);
    try {
      await deleteEntry(checkout, r.path);
      removePath(panelId, r.path);
      createdFolders.remove(panelId, r.path);
      await invalidateCheckout(checkout);
    } catch (failure: unknown) {
      setBarError(failureMessage(failure));
    }
  };

  const folderOf = (r: Row) => (r.folder ? r.path : r.path.split('/').slice(0, -1).join('/'));
  const menuItems = (r: Row): [string, () => void][] => [
    [r.folder ? (r.expanded ? t.collapseFolder : t.expandFolder) : t.open, () => openRow(r, false)],
    ...(!r.folder ? ([[t.openInNewTab, () => openRow(r, true)]] as [string, () => void][]) : []),
    [t.newFile, () => startField('file', folderOf(r))],
    [t.newFolder, () => startField('folder', folderOf(r))],
    [t.rename, () => startField('rename', r.path)],
    [t.copyPath, () => void navigator.clipboard?.writeText(r.path).catch(() => {})],
    [t.copyName, () => void navigator.clipboard?.writeText(r.name).catch(() => {})],
    [r.folder ? t.deleteFolder : t.delete, () => setDeleting(r)],
  ];

  return (
    <div className={styles.files} data-testid="files-tab">
      <div className={styles.treeHeader}>
        <input
          ref={filterBox}
          className={styles.filter}
          placeholder={t.filter}
          aria-label={t.filter}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => e.key === 'Escape' && (setFilter(''), e.currentTarget.blur())}
        />
        <Button tone="quiet" title={t.newFile} onClick={() => startField('file', '')}>
          +
        </Button>
        <Button tone="quiet" title={t.collapseAll} onClick={() => expandedFolders.clear(panelId)}>
          ⊟
        </Button>
      </div>
      {field && (
        <form
          className={styles.field}
          onSubmit={(e) => {
            e.preventDefault();
            void submitField();
          }}
        >
          <input
            autoFocus
            aria-label={field.kind === 'file' ? t.newFileName : field.kind === 'folder' ? t.newFolderName : t.newName}
            placeholder={field.kind === 'file' ? t.newFilePlaceholder : field.kind === 'folder' ? t.newFolderPlaceholder : undefined}
            value={fieldText}
            onChange={(e) => (setFieldText(e.target.value), setFieldError(null))}
            onKeyDown={(e) => e.key === 'Escape' && setField(null)}
            onFocus={(e) => {
              if (field.kind !== 'rename') return;
              const name = e.currentTarget.value;
              const start = name.lastIndexOf('/') + 1;
              const dot = name.lastIndexOf('.');
              e.currentTarget.setSelectionRange(start, dot > start ? dot : name.length);
            }}
          />
          {fieldError && (
            <span role="alert" className={styles.fieldError}>
              {fieldError}
            </span>
          )}
        </form>
      )}
      {files.status === 'error' ? (
        <div className={`${styles.bar} ${styles.error}`} role="alert">
          <span>{failureMessage(files.error)}</span>
          <Button onClick={() => void files.refetch()}>{t.retry}</Button>
        </div>
      ) : files.status === 'pending' ? (
        <p className={styles.notice}>{t.loading}</p>
      ) : (
        <>
          {files.data.isTruncated && <p className={styles.notice}>{t.truncated}</p>}
          <Tree rows={rows} opened={opened} onOpen={openRow} onMenu={setMenu} />
        </>
      )}
      {barError && (
        <div className={`${styles.bar} ${styles.error}`} role="alert">
          <span>{barError}</span>
          <Button tone="quiet" onClick={() => setBarError(null)}>
            {t.dismiss}
          </Button>
        </div>
      )}
      <Viewer checkout={checkout} panelId={panelId} path={opened} shown={props.shown} />
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menuItems(menu.row).map(([label, run]) => ({ id: label, label, run }))} onClose={() => setMenu(null)} />}
      {deleting && (
        <Dialog
          title={t.deleteTitle}
          onClose={() => setDeleting(null)}
          actions={
            <>
              <Button onClick={() => setDeleting(null)}>{t.cancel}</Button>
              <Button tone="danger" onClick={() => void confirmDelete()}>
                {t.delete.replace('…', '')}
              </Button>
            </>
          }
        >
          {deleting.folder ? t.deleteFolderBody(deleting.path) : t.deleteFileBody(deleting.path)}
        </Dialog>
      )}
    </div>
  );
}
