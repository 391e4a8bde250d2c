// A files tab's label: the opened file's name with an "Edited" dot while an edit is open, else "Files".
import type { PanelTab } from '../../app/windows/session-panels';
import { editStore } from '../../app/checkout/edits';
import { useStore } from '../../base/store';
import { explorerTexts as t } from './texts';
import styles from './Explorer.module.css';

export function FilesLabel(props: { panelId: string; tab: PanelTab }) {
  const path = props.tab.target;
  const edited = useStore(editStore, (s) => (path ? s.byPanel[props.panelId]?.[path] !== undefined : false));
  if (!path) return <>{t.files}</>;
  return (
    <>
      {path.split('/').pop()}
      {edited && <span className={styles.dot} aria-label={t.edited} title={t.edited} style={{ display: 'inline-block', marginLeft: 6 }} />}
    </>
  );
}
