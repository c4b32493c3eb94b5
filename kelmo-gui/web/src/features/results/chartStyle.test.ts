import { describe, expect, it } from 'vitest';
import { chartLayout } from './chartStyle';

describe('which charts carry axis titles', () => {
  it.each([
    ['a phone-sized chart', 360, 0],
    ['a chart of two side by side in the default window', 483, 14],
    ['a chart of the full width', 900, 14],
    ['a chart not yet measured', 0, 14],
  ])('%s (%i px): title size %i', (_name, width, titleSize) => {
    expect(chartLayout(width, 'detail').titleSize).toBe(titleSize);
  });
});
