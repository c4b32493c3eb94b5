import { describe, expect, it } from 'vitest';
import { bindToken } from './useCloud';

describe('token binding', () => {
  it('passes the token first and the arguments after it, and gives the answer back', () => {
    const calls: unknown[][] = [];
    const module = {
      job: (t: string, id: number) => {
        calls.push([t, id]);
        return `job ${id}`;
      },
      queue: (t: string, mode?: string, server?: number | null) => {
        calls.push([t, mode, server]);
        return null;
      },
    };
    const bound = bindToken(module, 'token-1');
    expect(bound.job(7)).toBe('job 7');
    bound.queue('standard', null);
    expect(calls).toEqual([
      ['token-1', 7],
      ['token-1', 'standard', null],
    ]);
  });
});
