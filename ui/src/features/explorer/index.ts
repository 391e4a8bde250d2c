// The explorer feature's contributions: the session panel's files and search tabs, the main area's file route, and
// the path-move hook that keeps files tabs on a renamed path.
import { contributions } from '../../app/contributions';
import { movedPath, onPathMove } from '../../app/checkout/edits';
import { panelOf, retargetTab } from '../../app/windows/session-panels';
import { FilesTab } from './FilesTab';
import { FilesLabel } from './FilesLabel';
import { FileRoute } from './FileRoute';
import { SearchTab } from './SearchTab';
import { explorerTexts as t } from './texts';

contributions.panelKinds.add('files', { title: t.files, View: FilesTab, Label: FilesLabel });
contributions.panelKinds.add('search', { title: t.search, View: SearchTab });
contributions.routes.add('file', { View: FileRoute });

onPathMove({
  moved(panelId, from, to) {
    for (const tab of panelOf(panelId)?.tabs ?? [])
      if (tab.kind === 'files' && tab.target !== undefined && movedPath(tab.target, from, to) !== tab.target)
        retargetTab(panelId, tab.id, movedPath(tab.target, from, to));
  },
});
