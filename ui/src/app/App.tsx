// The application root: the window boots once, and its boot stage decides which screen it shows.
import { useEffect } from 'react';

import { BootView } from './boot/BootView';
import { Region } from './regions';
import { startSession } from './session/session';
import { startWindows } from './windows/start';

export function App(props: { onFirstCommit?: () => void }) {
  const { onFirstCommit } = props;
  useEffect(() => {
    onFirstCommit?.();
  }, [onFirstCommit]);
  // The windows first: an organization opened by the boot already tells the panel windows.
  useEffect(() => startWindows(), []);
  useEffect(() => startSession(), []);
  return (
    <Region name="window">
      <BootView />
    </Region>
  );
}
