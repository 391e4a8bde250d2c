// Service paths: a template whose "{name}" placeholders are filled, in order of appearance, with the arguments
// encoded as URI components, and a query appended after "?". Both encode every byte but letters, digits, "-", "."
// and "_": the core's allow-list checks paths as sent and takes nothing else, so "!", "~", "(" and a space written
// as "+" (as URLSearchParams does) would be refused however harmless.

export type RouteArg = string | number;
export type QueryValue = string | number | boolean | null | undefined;
export type Query = Record<string, QueryValue>;

export type Route = {
  (...args: RouteArg[]): string;
  // "/v1/workspaces/{id}/tasks"
  readonly path: string;
  // "/v1/workspaces/:id/tasks"
  readonly pattern: string;
  readonly names: readonly string[];
};

const placeholder = /\{([A-Za-z][A-Za-z0-9]*)\}/g;

export function encodeComponent(value: RouteArg): string {
  return encodeURIComponent(String(value)).replace(
    /[!'()*~]/g,
    (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`,
  );
}

export function route(path: string): Route {
  const names = [...path.matchAll(placeholder)].map((m) => m[1]!);
  const fill = (...args: RouteArg[]): string => {
    if (args.length !== names.length)
      throw new Error(`${path} takes ${names.length} arguments, not ${args.length}.`);
    let at = 0;
    return path.replace(placeholder, () => encodeComponent(args[at++]!));
  };
  return Object.assign(fill, { path, pattern: path.replace(placeholder, ':$1'), names });
}

// Keys in the order given; null and undefined values are left out.
export function queryText(query: Query): string {
  return Object.entries(query)
    .filter((entry): entry is [string, string | number | boolean] => entry[1] !== null && entry[1] !== undefined)
    .map(([key, value]) => `${encodeComponent(key)}=${encodeComponent(String(value))}`)
    .join('&');
}

export function withQuery(path: string, query: Query = {}): string {
  const text = queryText(query);
  return text ? `${path}?${text}` : path;
}

// A repository as the member writes it: "owner/name" on the default host, or "host/owner/.../name".
export type Repository = { host: string; fullName: string; owner: string; name: string; nested: boolean };

export const defaultGitHost = 'github.com';

export function parseRepository(text: string): Repository | null {
  const parts = text.split('/');
  if (parts.some((p) => p === '')) return null;
  if (parts.length < 2) return null;
  const [host, segments] =
    parts.length === 2 ? [defaultGitHost, parts] : [parts[0]!.toLowerCase(), parts.slice(1)];
  if (segments.length < 2) return null;
  return {
    host,
    fullName: segments.join('/'),
    owner: segments[0]!,
    name: segments[segments.length - 1]!,
    nested: segments.length > 2,
  };
}

// The query of a repository route: `host`, and `full_name` when the path's owner and name can't say it all.
export function repositoryQuery(repository: Repository): Query {
  return { host: repository.host, full_name: repository.nested ? repository.fullName : undefined };
}
