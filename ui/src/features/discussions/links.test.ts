import { describe, expect, it } from 'vitest';

import { emptyIssueText, issueOffer, issueRows, linkTexts as t, matchLinkables, pullLink, type Linkable } from './links';

const rows: Linkable[] = issueRows([
  { repository: 'local/demo', number: 4, title: 'The header overflows', url: 'https://git/local/demo/issues/4', updated_at: 2_000 },
  { repository: 'local/demo', number: 5, title: 'Dark theme links', url: 'https://git/local/demo/issues/5', updated_at: '1970-01-01T00:00:05Z' },
  { repository: 'local/other', number: 7, title: 'Fonts flash', url: 'https://git/local/other/issues/7', updated_at: 1_000 },
]);

describe('the issue search', () => {
  it('matches key and title ignoring case, newest update first', () => {
    expect(matchLinkables(rows, '  LOCAL/DEMO ').map((r) => r.key)).toEqual(['local/demo#5', 'local/demo#4']);
    expect(matchLinkables(rows, 'demo#4').map((r) => r.key)).toEqual(['local/demo#4']);
    expect(matchLinkables(rows, 'flash').map((r) => r.key)).toEqual(['local/other#7']);
    expect(matchLinkables(rows, 'nothing like it')).toEqual([]);
  });

  it('keeps at most 20', () => {
    const many = Array.from({ length: 30 }, (_, i): Linkable => ({ kind: 'issue', key: `r#${i}`, title: 'same', url: `u${i}`, updatedAt: i }));
    const found = matchLinkables(many, 'same');
    expect(found).toHaveLength(20);
    expect(found[0]!.key).toBe('r#29');
  });

  it.each([
    ['https://git.local/local/demo/issues/9', { kind: 'link', value: 'https://git.local/local/demo/issues/9', label: 'Link issue' }],
    ['  demo-12 ', { kind: 'task', value: 'DEMO-12', label: 'Link DEMO-12' }],
    ['DEMO-', null],
    ['dark', null],
    ['https://git.local/local/demo/pull/3', null],
  ])('offers %j first as %j', (query, offer) => {
    expect(issueOffer(query, rows)).toEqual(offer);
  });

  it("doesn't offer a task key already listed", () => {
    expect(issueOffer('demo-3', [{ kind: 'task', key: 'DEMO-3', title: 'x', url: 'u', updatedAt: 0 }])).toBeNull();
  });

  it.each([
    [false, '', t.noSources],
    [false, 'x', t.noSources],
    [true, '  ', t.noIssues],
    [true, 'x', t.noMatch],
  ])('with sources %s and the text %j, an empty list says so', (has, query, text) => {
    expect(emptyIssueText(has, query)).toBe(text);
  });
});

describe('pasted pull-request and branch links', () => {
  it.each([
    ['https://git.local/local/demo/pull/12', 'pull_request'],
    ['https://gitlab.example/g/p/-/merge_requests/3?tab=diffs', 'pull_request'],
    ['https://git.local/local/demo/tree/feature/theme', 'branch'],
    ['https://git.local/local/demo/issues/4', 'other'],
    ['https://git.local/local/demo/pulls', 'other'],
    ['local/demo#12', null],
    ['theme', null],
  ])('%s is %s', (text, kind) => {
    expect(pullLink(text)).toBe(kind);
  });
});
