// The explorer's reads and writes of a discussion's checkout, through the query cache: the file list, a file's
// content and searches are abandonable (a dropped query cancels the remote call); saves and entry changes are one
// call each. Answers are checked against their shapes.
import { useQuery, type QueryClient } from '@tanstack/react-query';
import { z } from 'zod';

import { cancellableRemoteCall, remoteCall } from '../../core/remote';
import { hasCode } from '../../core/failures';
import { queryClient } from '../../state/query-client';
import { checkoutArgs, checkoutKeys, freshMs, type Checkout, type SearchOptions } from './keys';

const unreadable = (what: string) => new Error(`The workstation answered ${what} in a shape this version of the app doesn't understand. Update the app.`);

function read<T>(schema: z.ZodType<T>, value: unknown, what: string): T {
  const r = schema.safeParse(value);
  if (!r.success) throw unreadable(what);
  return r.data;
}

const filesSchema = z.object({
  files: z.array(z.object({ path: z.string(), sizeBytes: z.number() })),
  isTruncated: z.boolean(),
});
export type FileList = z.infer<typeof filesSchema>;

const lineEnding = z.enum(['lf', 'crlf']);
const contentSchema = z.discriminatedUnion('kind', [
  z.object({
    kind: z.literal('text'),
    content: z.string(),
    contentHash: z.string(),
    sizeBytes: z.number(),
    lineEnding,
    hasByteOrderMark: z.boolean(),
    readOnly: z.enum(['unsupported_encoding', 'mixed_line_endings']).nullable(),
  }),
  z.object({ kind: z.literal('binary'), sizeBytes: z.number() }),
  z.object({ kind: z.enum(['image', 'video']), mimeType: z.string(), dataBase64: z.string(), sizeBytes: z.number() }),
  z.object({ kind: z.literal('pdf'), dataBase64: z.string(), sizeBytes: z.number() }),
  z.object({ kind: z.literal('too_large'), sizeBytes: z.number(), limitBytes: z.number() }),
]);
export type FileContent = z.infer<typeof contentSchema>;
export type TextContent = Extract<FileContent, { kind: 'text' }>;
// A file the checkout doesn't have (read with file_missing).
export type Missing = { kind: 'missing' };

const searchSchema = z.object({
  lines: z.array(z.object({ path: z.string(), line: z.number(), text: z.string() })),
  isTruncated: z.boolean(),
});
export type SearchAnswer = z.infer<typeof searchSchema>;

const saveSchema = z.union([
  z.object({ kind: z.enum(['saved', 'changed_on_disk']), contentHash: z.string() }),
  z.object({ kind: z.literal('deleted_on_disk') }),
]);
export type SaveAnswer = z.infer<typeof saveSchema>;

export async function fetchFiles(c: Checkout, signal?: AbortSignal): Promise<FileList> {
  return read(filesSchema, await cancellableRemoteCall('checkout_files', checkoutArgs(c), signal), 'the file list');
}

export async function fetchContent(c: Checkout, path: string, signal?: AbortSignal): Promise<FileContent | Missing> {
  try {
    return read(contentSchema, await cancellableRemoteCall('checkout_file_content', { ...checkoutArgs(c), path }, signal), 'a file');
  } catch (failure: unknown) {
    if (hasCode(failure, 'file_missing')) return { kind: 'missing' };
    throw failure;
  }
}

export async function fetchSearch(c: Checkout, options: SearchOptions, signal?: AbortSignal): Promise<SearchAnswer> {
  return read(searchSchema, await cancellableRemoteCall('checkout_search', { ...checkoutArgs(c), options }, signal), 'a search');
}

export function useCheckoutFiles(c: Checkout | null) {
  return useQuery({
    queryKey: c ? checkoutKeys.files(c) : ['checkout-files', 'none'],
    queryFn: ({ signal }) => fetchFiles(c!, signal),
    enabled: c !== null,
    staleTime: freshMs.reads,
  });
}

export function useFileContent(c: Checkout | null, path: string | null) {
  return useQuery({
    queryKey: c && path !== null ? checkoutKeys.file(c, path) : ['checkout-file', 'none'],
    queryFn: ({ signal }) => fetchContent(c!, path!, signal),
    enabled: c !== null && path !== null,
    staleTime: freshMs.reads,
  });
}

// Keeps the previous result while the next one loads.
export function useCheckoutSearch(c: Checkout | null, options: SearchOptions | null) {
  return useQuery({
    queryKey: c && options ? checkoutKeys.search(c, options) : ['checkout-search', 'none'],
    queryFn: ({ signal }) => fetchSearch(c!, options!, signal),
    enabled: c !== null && options !== null,
    staleTime: freshMs.search,
    placeholderData: (previous) => previous,
  });
}

// A read that bypasses the cache's freshness (a replace reads the file as it is now) and stores what it read.
export async function readFresh(c: Checkout, path: string, client: QueryClient = queryClient): Promise<FileContent | Missing> {
  const content = await fetchContent(c, path);
  client.setQueryData(checkoutKeys.file(c, path), content);
  return content;
}

export type SaveRequest = { content: string; expectedHash: string | null; lineEnding: 'lf' | 'crlf'; hasByteOrderMark: boolean };

export async function saveFile(c: Checkout, path: string, r: SaveRequest): Promise<SaveAnswer> {
  const args = {
    ...checkoutArgs(c),
    path,
    content: r.content,
    lineEnding: r.lineEnding,
    hasByteOrderMark: r.hasByteOrderMark,
    ...(r.expectedHash !== null ? { expectedHash: r.expectedHash } : {}),
  };
  return read(saveSchema, await remoteCall('checkout_file_save', args), 'a save');
}

export async function createEntry(c: Checkout, path: string, kind: 'file' | 'folder'): Promise<void> {
  await remoteCall('checkout_entry_create', { ...checkoutArgs(c), path, kind });
}

export async function renameEntry(c: Checkout, from: string, to: string): Promise<void> {
  await remoteCall('checkout_entry_rename', { ...checkoutArgs(c), from, to });
}

export async function deleteEntry(c: Checkout, path: string): Promise<void> {
  await remoteCall('checkout_entry_delete', { ...checkoutArgs(c), path });
}

// Every explorer read of the discussion (list, contents, searches, branch diff) reads again.
export function invalidateCheckout(c: Pick<Checkout, 'workstationId' | 'discussionId'>, client: QueryClient = queryClient): Promise<void> {
  return client.invalidateQueries({ queryKey: ['workstation', c.workstationId, 'chat', c.discussionId] });
}
