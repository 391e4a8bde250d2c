import { useStore } from '../../base/store';
import { Toast, ToastStack } from '../../ui-kit/Toast';
import { dismissToast, toasts } from '../session/toasts';

export function Toasts() {
  const items = useStore(toasts, (s) => s.items);
  if (items.length === 0) return null;
  return (
    <ToastStack>
      {items.map((t) => (
        <Toast key={t.id} title={t.title} body={t.body} tone={t.tone} action={t.action} onDismiss={() => dismissToast(t.id)} />
      ))}
    </ToastStack>
  );
}
