import { describe, expect, it } from 'vitest';
import { daysLeft, projectLabel, purgeText } from './rules';

const now = Date.parse('2026-05-16T09:00:00.000Z');
const hours = (h: number) => new Date(now + h * 3_600_000).toISOString();

describe('days left in the trash', () => {
  it.each([
    ['36 hours ahead rounds up to 2 days', hours(36), '2 days left'],
    ['12 hours ahead is 1 day, singular', hours(12), '1 day left'],
    ['exactly 30 days ahead', hours(720), '30 days left'],
    ['a purge time in the past counts 0 days', hours(-5), '0 days left'],
    ['a purge time equal to now counts 0 days', hours(0), '0 days left'],
    ['no purge time', null, 'Purge date unavailable'],
    ['a purge time that is no time', 'soon', 'Purge date unavailable'],
  ])('%s', (_what, purgeAfter, text) => {
    expect(purgeText(purgeAfter, now)).toBe(text);
  });

  it('gives no count without a purge time', () => {
    expect(daysLeft(undefined, now)).toBeNull();
  });
});

describe('project shown for a trashed measurement', () => {
  const projects = [{ id: 4, name: 'Hall A' }];
  it.each([
    ['the listed project by id wins over the carried name', { id: 1, projectId: 4, projectName: 'Old' }, 'Hall A'],
    ['a project no longer listed gives the carried name', { id: 1, projectId: 9, projectName: 'Old' }, 'Old'],
    ['neither gives Unsorted', { id: 1, projectId: null }, 'Unsorted'],
  ])('%s', (_what, item, label) => {
    expect(projectLabel(item, projects)).toBe(label);
  });
});
