import { useStore } from '../../base/store';
import { dismissToast, toasts } from '../session/toasts';

export function Toasts() {
  const items = useStore(toasts, (s) => s.items);
  if (items.length === 0) return null;
  return (
    <div className="toasts" role="status">
      {items.map((t) => (
        <div key={t.id} className={`toast toast-${t.tone}`} onClick={() => dismissToast(t.id)}>
          <p className="toast-title">{t.title}</p>
          {t.body && <p className="toast-body">{t.body}</p>}
          {t.action && (
            <button
              type="button"
              onClick={(e) => {
                e.stopPropagation();
                dismissToast(t.id);
                t.action!.run();
              }}
            >
              {t.action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
