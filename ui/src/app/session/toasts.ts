// Short notices at the edge of the window: at most three, each gone after 6.5 s (its timer runs only while it
// is shown).
import { createStore } from '../../base/store';

export type Toast = {
  id: number;
  title: string;
  body?: string;
  tone: 'info' | 'warn' | 'error';
  action?: { label: string; run: () => void };
};

export const toasts = createStore<{ items: Toast[] }>({ items: [] });
let next = 1;

export function dismissToast(id: number): void {
  toasts.set((s) => ({ items: s.items.filter((t) => t.id !== id) }));
}

export function showToast(toast: Omit<Toast, 'id' | 'tone'> & { tone?: Toast['tone'] }): void {
  const id = next++;
  const shown: Toast = { ...toast, tone: toast.tone ?? 'info', id };
  toasts.set((s) => ({ items: [...s.items, shown].slice(-3) }));
  setTimeout(() => dismissToast(id), 6_500);
}
