// The memories view of the workspace's workstation: the agent's memories by scope, with adding, editing and
// deleting them.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';

import { useStore } from '../../base/store';
import { failureMessage } from '../../core/failures';
import { scopedPreferences } from '../../state/preference-scope';
import { Button } from '../../ui-kit/Button';
import { Dialog } from '../../ui-kit/Dialog';
import { Menu } from '../../ui-kit/Menu';
import {
  changeMemory,
  defaultScope,
  memoriesQuery,
  memoryGroups,
  scopeChoices,
  scopeKey,
  scopeLabel,
  type Change,
  type Memory,
  type Scope,
} from '../../app/discussions/memories';
import { noticeTexts as t } from '../../app/discussions/notice-texts';
import { reportStore } from '../../app/discussions/report';
import { discussionStore } from '../../app/discussions/store';
import type { Route } from '../../app/shell/routes';
import styles from './Memories.module.css';

type Editing = { kind: 'add' } | { kind: 'edit'; memory: Memory } | { kind: 'delete'; memory: Memory } | null;

function MemoryDialog(props: {
  editing: Exclude<Editing, null>;
  workstationId: string;
  scopes: Scope[];
  initialScope: Scope;
  onClose: () => void;
}) {
  const client = useQueryClient();
  const { editing } = props;
  const stored = editing.kind === 'add' ? '' : editing.memory.text;
  const [text, setText] = useState(stored);
  const [scope, setScope] = useState(scopeKey(props.initialScope));
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const run = async (change: Change) => {
    setBusy(true);
    setProblem(null);
    try {
      await changeMemory(client, props.workstationId, change);
      props.onClose();
    } catch (failure: unknown) {
      setProblem(failureMessage(failure));
    } finally {
      setBusy(false);
    }
  };
  const problemLine = problem && (
    <p role="alert" className={styles.problem}>
      {problem}
    </p>
  );
  if (editing.kind === 'delete')
    return (
      <Dialog
        title={t.deleteMemory}
        busy={busy}
        onClose={props.onClose}
        actions={
          <>
            <Button onClick={props.onClose}>{t.cancel}</Button>
            <Button tone="danger" disabled={busy} onClick={() => void run({ kind: 'remove', memoryId: editing.memory.id })}>
              {t.delete}
            </Button>
          </>
        }
      >
        <p>{t.deleteBody}</p>
        {problemLine}
      </Dialog>
    );
  const canSave = text.trim() !== '' && (editing.kind === 'add' || text !== stored) && !busy;
  const save = () => {
    if (editing.kind === 'edit') return void run({ kind: 'edit', memoryId: editing.memory.id, text });
    const chosen = props.scopes.find((s) => scopeKey(s) === scope) ?? { scope: 'member' };
    void run({ kind: 'add', scope: chosen, text });
  };
  return (
    <Dialog
      title={editing.kind === 'add' ? t.addMemory : t.editMemory}
      busy={busy}
      onClose={props.onClose}
      actions={
        <>
          <Button onClick={props.onClose}>{t.cancel}</Button>
          <Button tone="primary" disabled={!canSave} onClick={save}>
            {t.save}
          </Button>
        </>
      }
    >
      <textarea
        className={styles.text}
        value={text}
        maxLength={t.memoryLimit}
        rows={5}
        aria-label={editing.kind === 'add' ? t.addMemory : t.editMemory}
        onChange={(e) => setText(e.currentTarget.value)}
      />
      <p className={styles.meter}>
        <meter min={0} max={t.memoryLimit} value={text.length} /> {text.length}/{t.memoryLimit}
      </p>
      {editing.kind === 'add' && (
        <label className={styles.scope}>
          {t.scope}
          <select value={scope} onChange={(e) => setScope(e.currentTarget.value)}>
            {props.scopes.map((s) => (
              <option key={scopeKey(s)} value={scopeKey(s)}>
                {scopeLabel(s)}
              </option>
            ))}
          </select>
        </label>
      )}
      {problemLine}
    </Dialog>
  );
}

function Row(props: { memory: Memory; onEdit: () => void; onDelete: () => void }) {
  const m = props.memory;
  const used = new Date(m.last_used_at);
  return (
    <li className={styles.row} data-memory={m.id}>
      <p className={styles.rowText}>{m.text}</p>
      <span className={styles.muted}>{t.authors[m.author]}</span>
      <span className={styles.muted} title={used.toLocaleString()}>
        {t.lastUsed(used.toLocaleDateString())}
      </span>
      <Menu
        label="⋯"
        title={t.memoryActions}
        items={[
          { id: 'edit', label: t.edit, run: props.onEdit },
          { id: 'delete', label: t.delete, run: props.onDelete },
        ]}
      />
    </li>
  );
}

export function MemoriesView(props: { route: Route }) {
  const workspaceId = props.route.workspaceId;
  const workstationId = useStore(discussionStore, (s) => s.workstationId);
  const projects = useStore(discussionStore, (s) => s.projects);
  const keeps = useStore(reportStore, (s) =>
    workstationId ? s.reports[workstationId]?.capabilities.keeps_memories === true : false,
  );
  const composerProject = useStore(scopedPreferences, (s) => s.projects[workspaceId] ?? null);
  const list = useQuery({ ...memoriesQuery(keeps ? workstationId : null) });
  const [editing, setEditing] = useState<Editing>(null);
  let body;
  if (!workstationId || !keeps) body = <p className={styles.muted}>{t.noMemoryKeeping}</p>;
  else if (list.status === 'error') body = <p role="alert">{failureMessage(list.error)}</p>;
  else if (list.status === 'pending') body = null;
  else if (list.data.length === 0)
    body = (
      <div className={styles.empty}>
        <p>{t.noMemories}</p>
        <Button onClick={() => setEditing({ kind: 'add' })}>{t.addMemory}</Button>
      </div>
    );
  else
    body = memoryGroups(list.data).map((group) => (
      <section key={scopeKey(group.scope)} className={styles.group} data-scope={scopeKey(group.scope)}>
        <h2 className={group.scope.scope === 'project' ? styles.mono : undefined}>{scopeLabel(group.scope)}</h2>
        <ul>
          {group.memories.map((m) => (
            <Row
              key={m.id}
              memory={m}
              onEdit={() => setEditing({ kind: 'edit', memory: m })}
              onDelete={() => setEditing({ kind: 'delete', memory: m })}
            />
          ))}
        </ul>
      </section>
    ));
  const hasList = keeps && list.status === 'success' && list.data.length > 0;
  return (
    <section className={styles.page} data-testid="memories-view">
      <header className={styles.header}>
        <h1 title={t.memoriesHint}>{t.memories}</h1>
        {hasList && <Button onClick={() => setEditing({ kind: 'add' })}>{t.addMemory}</Button>}
      </header>
      {body}
      {editing && workstationId && (
        <MemoryDialog
          editing={editing}
          workstationId={workstationId}
          scopes={scopeChoices(projects ?? [], composerProject, list.data ?? [])}
          initialScope={defaultScope(composerProject)}
          onClose={() => setEditing(null)}
        />
      )}
    </section>
  );
}
