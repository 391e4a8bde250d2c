// The application root. Boot stages decide which screen a window shows; until a stage is known it is the start
// screen.
import { useEffect } from 'react';

import { StartScreen } from './boot/StartScreen';
import { Region } from './regions';

export function App(props: { onFirstCommit?: () => void }) {
  const { onFirstCommit } = props;
  useEffect(() => {
    onFirstCommit?.();
  }, [onFirstCommit]);
  return (
    <Region name="window">
      <StartScreen />
    </Region>
  );
}
