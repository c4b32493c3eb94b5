import { describe, expect, it } from 'vitest';
import { addMessage, addNativeLines, bootLine } from './activityLog';

describe('activity log', () => {
  it('messages go first with the time of day', () => {
    expect(addMessage([bootLine], 'Stop requested.', '10:00:05')).toEqual(['[10:00:05] Stop requested.', bootLine]);
  });

  it('native lines go first as one block in their own order, saved files after them', () => {
    expect(addNativeLines(['old'], ['a', 'b'], ['r/A.json'])).toEqual(['[NUVO] a', '[NUVO] b', '[NUVO] saved r/A.json', 'old']);
  });

  it('a native block keeps its last 60 lines', () => {
    const lines = Array.from({ length: 70 }, (_, i) => `line ${i}`);
    const log = addNativeLines([], lines, ['r/A.json']);
    expect([log.length, log[0], log[59]]).toEqual([60, '[NUVO] line 11', '[NUVO] saved r/A.json']);
  });

  it('the log keeps its newest 140 lines', () => {
    let log = [bootLine];
    for (let i = 0; i < 150; i += 1) log = addMessage(log, `m${i}`, 't');
    expect([log.length, log[0], log[139]]).toEqual([140, '[t] m149', '[t] m10']);
    const after = addNativeLines(log, Array.from({ length: 60 }, (_, i) => `n${i}`));
    expect([after.length, after[0], after[60]]).toEqual([140, '[NUVO] n0', '[t] m149']);
  });
});
