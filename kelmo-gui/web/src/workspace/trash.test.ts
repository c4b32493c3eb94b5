import { describe, expect, it } from 'vitest';
import { withRestored } from './trash';
import type { WorkspaceRow } from './types';

describe('a restored record re-enters the measurement list', () => {
  const row = (id: number, measuredAt: string | null, createdAt: string | null = null): WorkspaceRow => ({
    id,
    title: `m${id}`,
    measuredAt,
    createdAt,
  });
  const list = [row(1, '2026-05-10T00:00:00Z'), row(2, '2026-05-01T00:00:00Z')];

  it.each([
    ['between older and newer by measurement time', row(3, '2026-05-05T00:00:00Z'), [1, 3, 2]],
    ['by creation time when it has no measurement time', row(3, null, '2026-05-12T00:00:00Z'), [3, 1, 2]],
    ['last when it has neither time', row(3, null), [1, 2, 3]],
    ['once, replacing a copy already listed', row(2, '2026-05-20T00:00:00Z'), [2, 1]],
  ])('%s', (_what, restored, ids) => {
    expect(withRestored(list, restored).map((r) => r.id)).toEqual(ids);
  });

  it('starts a list that was not read yet', () => {
    expect(withRestored(undefined, row(5, null)).map((r) => r.id)).toEqual([5]);
  });
});
