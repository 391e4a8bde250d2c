import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

import { fakeCore } from '../test/fake-host';
import { parseRepository, route, withQuery } from './route';
import { callRoute, routePath, routes, type RouteDef } from './routes';

describe('route filling', () => {
  const task = route('/v1/workspaces/{id}/tasks/{provider}/{resourceId}/{taskId}');
  it('exposes its template and pattern', () => {
    expect([task.path, task.pattern]).toEqual([
      '/v1/workspaces/{id}/tasks/{provider}/{resourceId}/{taskId}',
      '/v1/workspaces/:id/tasks/:provider/:resourceId/:taskId',
    ]);
  });
  it.each([
    { args: ['w1', 'linear', 'team-1', 'T-1'], path: '/v1/workspaces/w1/tasks/linear/team-1/T-1' },
    { args: ['w1', 'github', 'octo/hello', 42], path: '/v1/workspaces/w1/tasks/github/octo%2Fhello/42' },
    { args: ['w 1', 'a?b', 'c#d', 'e%f'], path: '/v1/workspaces/w%201/tasks/a%3Fb/c%23d/e%25f' },
    { args: ['ü', "it's", '(x)', '~!*'], path: '/v1/workspaces/%C3%BC/tasks/it%27s/%28x%29/%7E%21%2A' },
  ])('$path', ({ args, path }) => expect(task(...args)).toBe(path));
  it('refuses a wrong number of arguments', () => expect(() => task('w1')).toThrow('takes 4 arguments'));
  it.each([
    [{}, '/p'],
    [{ q: 'two words', state: 'open' }, '/p?q=two%20words&state=open'],
    [{ providers: 'linear,github', cursor: null, checkpoint: undefined }, '/p?providers=linear%2Cgithub'],
    [{ q: 'a+b&c=d/e' }, '/p?q=a%2Bb%26c%3Dd%2Fe'],
    [{ number: 7, reviews: true }, '/p?number=7&reviews=true'],
  ])('query %j', (query, path) => expect(withQuery('/p', query)).toBe(path));
});

describe('repository routes', () => {
  it.each([
    ['octo/hello', { host: 'github.com', fullName: 'octo/hello', owner: 'octo', name: 'hello', nested: false }],
    [
      'GitLab.Example.com/group/sub/project',
      { host: 'gitlab.example.com', fullName: 'group/sub/project', owner: 'group', name: 'project', nested: true },
    ],
    ['GHE.corp/octo/hello', { host: 'ghe.corp', fullName: 'octo/hello', owner: 'octo', name: 'hello', nested: false }],
    ['hello', null],
    ['host/only', { host: 'github.com', fullName: 'host/only', owner: 'host', name: 'only', nested: false }],
    ['a//b', null],
    ['octo/', null],
  ])('%s', (text, parsed) => expect(parseRepository(text)).toEqual(parsed));

  it.each([
    ['octo/hello', '/v1/workspaces/w1/repositories/octo/hello/pulls/7/merge?host=github.com'],
    [
      'GitLab.Example.com/group/sub/project',
      '/v1/workspaces/w1/repositories/group/project/pulls/7/merge?host=gitlab.example.com&full_name=group%2Fsub%2Fproject',
    ],
  ])('%s builds its path and query', (repository, path) =>
    expect(routePath(routes.mergeability, ['w1', repository, 7])).toBe(path),
  );

  it('refuses a query key the route does not take', () =>
    expect(() => routePath(routes.tasks, ['w1'], { state: 'open' })).toThrow('takes no query key state'));

  it('calls the core with the built path', async () => {
    fakeCore.answer = () => Promise.resolve({ status: 200, body: {}, organization: 'o1' });
    await callRoute(routes.merge, ['w1', 'h.io/g/s/p', 3], { body: { method: 'squash' } });
    expect(fakeCore.commands('api').map((c) => c.args)).toEqual([
      {
        method: 'POST',
        path: '/v1/workspaces/w1/repositories/g/p/pulls/3/merge?host=h.io&full_name=g%2Fs%2Fp',
        body: { method: 'squash' },
      },
    ]);
  });
});

// The core's own allow-list, as the program the build makes of it (ctest passes its path).
function routeCheck(): string | null {
  const given = process.env.QUARN_ROUTE_CHECK;
  if (given) return given;
  const built = resolve(__dirname, '../../../build/app/routecheck');
  return existsSync(built) ? built : null;
}

function judge(lines: string[]): string[] {
  const program = routeCheck()!;
  const run = spawnSync(program, { input: lines.join('\n') + '\n', encoding: 'utf8' });
  expect(run.status, run.stderr).toBe(0);
  return run.stdout.trim().split('\n');
}

// Every argument shape a view may pass: plain identifiers, and texts that need percent-encoding.
const argumentSets = [
  { name: 'plain', value: (i: number) => `id_${i}`, repository: 'octo/hello' },
  { name: 'encoded', value: (i: number) => `a b(c)~${i}`, repository: 'GitLab.Example.com/group/sub/project' },
];
const queryValue = 'two words/and-more';

function argsFor(definition: RouteDef, set: (typeof argumentSets)[number]): string[] {
  const names = definition.route.names;
  return definition.repository
    ? ['w1', set.repository, ...names.slice(3).map((_, i) => set.value(i))]
    : names.map((_, i) => set.value(i));
}

describe.skipIf(routeCheck() === null)('the core allows every route the interface builds', () => {
  it('in every argument shape, with and without every query key', () => {
    const cases = Object.entries(routes).flatMap(([name, definition]) =>
      argumentSets.flatMap((set) => {
        const args = argsFor(definition, set);
        const keys = definition.query.filter((k) => k !== 'host' && k !== 'full_name');
        const query = Object.fromEntries(keys.map((k) => [k, queryValue]));
        const table = definition.upload ? 'upload' : 'api';
        return [routePath(definition, args, query), routePath(definition, args)].map((path) => ({
          name: `${name} (${set.name})`,
          line: `${table} ${definition.method} ${path}`,
        }));
      }),
    );
    const answers = judge(cases.map((c) => c.line));
    const refused = cases.filter((_, i) => answers[i] !== 'allowed').map((c) => `${c.name}: ${c.line}`);
    expect(refused).toEqual([]);
  });

  it('still refuses what no route takes', () => {
    expect(
      judge([
        'api GET /v1/workstations/%2E%2E',
        'api GET /v1/workstations/..%2F..%2Fmetrics',
        'api GET /v1/workspaces/w1/pull-requests?state=two+words',
        'api GET /v1/workspaces/w1/tasks?state=open',
        'api DELETE /v1/me',
        'upload POST /v1/workspaces/w1/repositories/o/r/pull-request-images?host=h&x=1',
      ]),
    ).toEqual(['refused', 'refused', 'refused', 'refused', 'refused', 'refused']);
  });
});
