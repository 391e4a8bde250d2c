// The offline notice of the start screen: set by an `offline` failure, cleared by any service answer.
import { createStore } from '../base/store';

export const offlineNotice = createStore<{ offline: string | null }>({ offline: null });
