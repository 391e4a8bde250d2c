// A typed registry: the places other modules contribute to by id (the shell's routes, commands, key bindings,
// settings sections…). An id is taken once, so two contributions never fight over one slot silently.
export type Registry<T> = {
  // Throws for an id already taken: a programming error that must not pass unseen.
  add(id: string, item: T): () => void;
  get(id: string): T | undefined;
  // In the order added.
  list(): readonly (T & { id: string })[];
  subscribe(listener: () => void): () => void;
};

export function createRegistry<T extends object>(name: string): Registry<T> {
  const items = new Map<string, T & { id: string }>();
  const listeners = new Set<() => void>();
  let listed: readonly (T & { id: string })[] = [];
  const changed = () => {
    listed = [...items.values()];
    for (const l of [...listeners]) l();
  };
  return {
    add(id, item) {
      if (items.has(id)) throw new Error(`${name}: ${id} is already registered.`);
      const entry = { ...item, id };
      items.set(id, entry);
      changed();
      return () => {
        if (items.get(id) !== entry) return;
        items.delete(id);
        changed();
      };
    },
    get: (id) => items.get(id),
    list: () => listed,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
