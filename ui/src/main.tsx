// The composition root: fonts and global styles, every feature's contribution to the shell, then the page. The only
// module that imports a feature, and only its index.ts.
import '@fontsource/schibsted-grotesk/latin-400.css';
import '@fontsource/schibsted-grotesk/latin-600.css';
import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/commit-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import './ui-kit/tokens.css';
import './ui-kit/base.css';
import './features/workstation/index';
import './features/updates/index';
import './features/discussions/index';
import './features/tasks/index';
import './features/sessions/index';
import './features/explorer/index';
import './features/changes/index';
import './features/pull-requests/index';
import './features/terminals/index';
import './features/processes/index';
import './features/databases/index';
import './features/previews/index';
import './features/editors/index';
import './features/settings/index';

import { start } from './app/start';

start();
