import { describe, expect, it } from 'vitest';

import { ApiError } from '../api/api-error';
import { makeQueryClient, shouldRetry } from './query-client';

describe('query retries', () => {
  it.each([
    ['a service answer of 500', new ApiError(500, 'http_500', 'x'), true],
    ['a service answer of 503', new ApiError(503, 'http_503', 'x'), true],
    ['a service answer of 404', new ApiError(404, 'not_found', 'x'), false],
    ['a core API failure (status 0)', new ApiError(0, 'offline', 'x'), false],
    ['a workstation failure', { code: 'timed_out', message: 'x' }, true],
    ['a text failure', new Error('x'), true],
  ])('%s', (_name, error, retried) => {
    expect(shouldRetry(0, error)).toBe(retried);
    expect(shouldRetry(1, error)).toBe(retried);
    expect(shouldRetry(2, error)).toBe(false);
  });

  it('runs a failing workstation query three times in all, and a refused service call once', async () => {
    const client = makeQueryClient();
    client.setDefaultOptions({ queries: { ...client.getDefaultOptions().queries, retryDelay: 0 } });
    let attempts = 0;
    await client
      .fetchQuery({ queryKey: ['w', 'host', 'a'], queryFn: () => Promise.reject((attempts++, { code: 'timed_out' })) })
      .catch(() => {});
    expect(attempts).toBe(3);
    attempts = 0;
    await client
      .fetchQuery({ queryKey: ['w', 'host', 'b'], queryFn: () => Promise.reject((attempts++, new ApiError(403, 'x', 'x'))) })
      .catch(() => {});
    expect(attempts).toBe(1);
    expect(client.getDefaultOptions().queries?.staleTime).toBe(5000);
  });
});
