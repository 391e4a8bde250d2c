// The encrypted desktop copy of the collections: one object store of records {slot, nonce, bytes} in an indexed
// database shared by every window. Each record is sealed with AES-GCM under the lease's key, with the slot as
// additional data, so a record copied or moved to another slot never opens.

export const databaseName = 'quarn-desktop-collections';
export const databaseVersion = 1;
export const storeName = 'records';
export const busyText = 'Another window is using the encrypted desktop copy.';
export const storageFailureText = 'QuarnOS could not read or remove its encrypted desktop copy.';

export type Collection = 'tasks' | 'pull-requests';
// [user, organization, workspace, collection, source, item]; a shorter array addresses every record under it.
export type Slot = [string, string, string, Collection, string, string];
export type SlotPrefix = string[];
export type CacheRecord = { slot: Slot; nonce: Uint8Array<ArrayBuffer>; bytes: ArrayBuffer };

export const checkpointItem = 'checkpoint';
export const rowItem = (id: string) => `row:${id}`;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

export function additionalData(slot: Slot): Uint8Array<ArrayBuffer> {
  return encoder.encode(JSON.stringify([1, ...slot]));
}

export async function seal(key: CryptoKey, slot: Slot, value: unknown): Promise<CacheRecord> {
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const bytes = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv: nonce, additionalData: additionalData(slot) },
    key,
    encoder.encode(JSON.stringify(value)),
  );
  return { slot, nonce, bytes };
}

// Rejects for a record of another key or slot, or a tampered one.
export async function unseal(key: CryptoKey, record: CacheRecord): Promise<unknown> {
  const plain = await crypto.subtle.decrypt(
    { name: 'AES-GCM', iv: record.nonce, additionalData: additionalData(record.slot) },
    key,
    record.bytes,
  );
  return JSON.parse(decoder.decode(plain)) as unknown;
}

export function prefixRange(prefix: SlotPrefix): IDBKeyRange {
  return IDBKeyRange.bound(prefix, [...prefix, []]);
}

function done(request: IDBRequest): Promise<unknown> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function finished(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onabort = () => reject(tx.error ?? new Error('aborted'));
    tx.onerror = () => reject(tx.error);
  });
}

export function openDatabase(factory: IDBFactory = indexedDB): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(databaseName, databaseVersion);
    request.onupgradeneeded = () => {
      const db = request.result;
      // A first open, or an older layout: the records start afresh.
      if (db.objectStoreNames.contains(storeName)) db.deleteObjectStore(storeName);
      db.createObjectStore(storeName, { keyPath: 'slot' });
    };
    request.onblocked = () => reject(new Error(busyText));
    request.onerror = () => reject(request.error ?? new Error(storageFailureText));
    request.onsuccess = () => {
      const db = request.result;
      // Let a newer layout in another window take over rather than block it.
      db.onversionchange = () => db.close();
      resolve(db);
    };
  });
}

export type Change = { put: CacheRecord[]; remove: IDBValidKey[]; clear: SlotPrefix[] };

// Record reads and writes; every write of one change is one read-write transaction.
export class RecordStore {
  private db: Promise<IDBDatabase> | null = null;
  constructor(private readonly factory: () => IDBFactory = () => indexedDB) {}

  private database(): Promise<IDBDatabase> {
    if (!this.db) {
      this.db = openDatabase(this.factory());
      this.db.catch(() => {
        this.db = null;
      });
    }
    return this.db;
  }

  async read(prefix: SlotPrefix): Promise<CacheRecord[]> {
    const db = await this.database();
    const tx = db.transaction(storeName, 'readonly');
    return (await done(tx.objectStore(storeName).getAll(prefixRange(prefix)))) as CacheRecord[];
  }

  async slots(prefix: SlotPrefix): Promise<Slot[]> {
    const db = await this.database();
    const tx = db.transaction(storeName, 'readonly');
    return (await done(tx.objectStore(storeName).getAllKeys(prefixRange(prefix)))) as Slot[];
  }

  async write(change: Change): Promise<void> {
    const db = await this.database();
    const tx = db.transaction(storeName, 'readwrite');
    const store = tx.objectStore(storeName);
    for (const prefix of change.clear) store.delete(prefixRange(prefix));
    for (const key of change.remove) store.delete(key);
    for (const record of change.put) store.put(record);
    await finished(tx);
  }

  remove(prefix: SlotPrefix): Promise<void> {
    return this.write({ put: [], remove: [], clear: [prefix] });
  }

  // Everything but the records under [user].
  async keepOnly(userId: string): Promise<void> {
    const db = await this.database();
    const tx = db.transaction(storeName, 'readwrite');
    const store = tx.objectStore(storeName);
    store.delete(IDBKeyRange.upperBound([userId], true));
    store.delete(IDBKeyRange.lowerBound([userId, []], true));
    await finished(tx);
  }

  async removeAll(): Promise<void> {
    const db = await this.database();
    const tx = db.transaction(storeName, 'readwrite');
    tx.objectStore(storeName).clear();
    await finished(tx);
  }

  close(): void {
    void this.db?.then((db) => db.close()).catch(() => {});
    this.db = null;
  }
}

// Storage failures never reach the member: one console line.
export function quietly<T>(work: Promise<T>): Promise<T | undefined> {
  return work.catch(() => {
    console.warn(storageFailureText);
    return undefined;
  });
}
