// The settings screen over the shell while a section is open: a navigation column with "Back to app", a search
// over the section labels and the sections by group, beside the open section. Escape closes it.
import { useEffect, useState, useSyncExternalStore } from 'react';

import { contributions } from '../../app/contributions';
import { shellToggles } from '../../app/shell/state';
import { useStore } from '../../base/store';
import styles from './Settings.module.css';
import { settingsTexts as t } from './texts';

const close = () => shellToggles.set({ settings: null });

export function SettingsScreen() {
  const open = useStore(shellToggles, (s) => s.settings);
  const registry = contributions.settingsSections;
  const sections = useSyncExternalStore(registry.subscribe, registry.list, registry.list);
  const [search, setSearch] = useState('');
  useEffect(() => {
    if (open === null) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !e.defaultPrevented) close();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open]);
  if (open === null || sections.length === 0) return null;
  const sorted = [...sections].sort((a, b) => a.order - b.order);
  // A section not built yet opens the first one there is.
  const shown = sorted.find((s) => s.id === open) ?? sorted[0]!;
  const q = search.trim().toLowerCase();
  const entry = (s: (typeof sorted)[number]) => (
    <button key={s.id} type="button" className={styles.entry} aria-current={s.id === shown.id ? 'page' : undefined} onClick={() => shellToggles.set({ settings: s.id })}>
      {s.title}
    </button>
  );
  return (
    <div className={styles.screen} data-testid="settings-screen" data-section={shown.id}>
      <nav className={styles.nav}>
        <button type="button" className={styles.entry} onClick={close}>
          ‹ {t.back}
        </button>
        <input className={styles.field} placeholder={t.search} aria-label={t.search} value={search} onChange={(e) => setSearch(e.target.value)} />
        {sorted.filter((s) => !s.group).map(entry)}
        {t.groups.map((group) => {
          const matching = sorted.filter((s) => s.group === group && s.title.toLowerCase().includes(q));
          if (matching.length === 0) return null;
          return (
            <div key={group} role="group" aria-label={group}>
              <h4 className={styles.group}>{group}</h4>
              {matching.map(entry)}
            </div>
          );
        })}
      </nav>
      <section className={styles.section}>
        <shown.View />
      </section>
    </div>
  );
}
