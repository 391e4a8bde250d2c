// The page's appearance: loaded once, applied at start and after every change. Other windows see a change at
// their next load, through local storage.
import { createStore } from '../../base/store';
import { applyAppearance } from './apply';
import { loadAppearance, zoomAfterKey, type Appearance } from './settings';

export const appearanceStore = createStore<Appearance>(loadAppearance());

export function setAppearance(patch: Partial<Appearance>): void {
  appearanceStore.set(patch);
  applyAppearance(appearanceStore.get());
}

// Applies the loaded settings and follows the zoom keys; returns the stop of the key listener.
export function startAppearance(): () => void {
  applyAppearance(appearanceStore.get());
  const onKey = (e: KeyboardEvent) => {
    const zoom = zoomAfterKey(appearanceStore.get().appZoom, e);
    if (zoom === null) return;
    e.preventDefault();
    if (zoom !== appearanceStore.get().appZoom) setAppearance({ appZoom: zoom });
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
