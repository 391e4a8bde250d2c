import '@fontsource/schibsted-grotesk/latin-400.css';
import '@fontsource/schibsted-grotesk/latin-600.css';
import '@fontsource/inter/latin-400.css';
import '@fontsource/inter/latin-600.css';
import '@fontsource/commit-mono/latin-400.css';
import '@fontsource/jetbrains-mono/latin-400.css';
import './ui-kit/base.css';

import { start } from './app/start';

start();
