// A panel window's content at the stage "ready": a header with the window's "Move back", and the tabs detached
// to this window.
import { useMemo, useState } from 'react';

import { useStore } from '../../base/store';
import { isMac } from '../../core/window-kind';
import { moveBack, windowEnv } from './panel-windows';
import { sessionPanels, type PanelTab } from './session-panels';
import { tabKindLabels, windowTexts } from './texts';

function tabLabel(tab: PanelTab): string {
  return tab.name ?? tabKindLabels[tab.kind] ?? tab.kind;
}

export function PanelFrame(props: { title: string }) {
  const label = windowEnv.label;
  // The stored panels are selected as they are (a derived list would be a new value at every read).
  const stored = useStore(sessionPanels, (s) => s.panels);
  const tabs = useMemo(
    () => Object.values(stored).flatMap((p) => p.tabs.filter((t) => label !== undefined && t.detachedTo === label)),
    [stored, label],
  );
  const [chosen, setChosen] = useState<string | null>(null);
  const active = tabs.find((t) => t.id === chosen) ?? tabs[0];
  return (
    <div className="panel-frame" data-testid="panel-frame">
      <header className="panel-frame-header drag-strip" style={isMac ? { paddingLeft: 78 } : undefined}>
        <span className="panel-frame-title">{props.title}</span>
        <button type="button" onClick={() => void moveBack()}>
          {windowTexts.moveBack}
        </button>
      </header>
      <nav className="panel-frame-tabs" role="tablist">
        {tabs.map((t) => (
          <button
            type="button"
            role="tab"
            key={t.id}
            aria-selected={t.id === active?.id}
            onClick={() => setChosen(t.id)}
          >
            {tabLabel(t)}
          </button>
        ))}
      </nav>
      <section className="panel-frame-body" role="tabpanel">
        {active ? <p className="muted">{tabLabel(active)}</p> : <p className="muted">{windowTexts.noTabs}</p>}
      </section>
    </div>
  );
}
