import { describe, expect, it } from 'vitest';
import { serialWriter } from './sessionWrites';

describe('session writes', () => {
  it('run in the order they were queued, each after the previous one, past a failed one', async () => {
    const log: string[] = [];
    const failures: unknown[] = [];
    const write = serialWriter((error) => failures.push(error));
    let release!: () => void;
    const slow = write(() => new Promise<void>((resolve) => (release = resolve)).then(() => void log.push('slow')));
    const failing = write(async () => {
      log.push('failing');
      throw new Error('store refused');
    });
    const last = write(async () => void log.push('last'));
    await Promise.resolve();
    expect(log).toEqual([]);
    release();
    await slow;
    await expect(failing).rejects.toThrow('store refused');
    await last;
    expect(log).toEqual(['slow', 'failing', 'last']);
    expect(failures).toHaveLength(1);
  });
});
