// Sizes and colours of the result charts. Colours are literal attribute values: stylesheet rules and CSS
// variables inside the SVG do not survive the figure export.

import type { Theme } from '../../app/viewSettings';

export function chartColours(theme: Theme) {
  const dark = theme === 'dark';
  return {
    tick: dark ? '#A1A1AA' : '#52525B',
    gridHorizontal: dark ? 'rgba(255,255,255,0.08)' : 'rgba(15,23,42,0.08)',
    gridVertical: dark ? 'rgba(255,255,255,0.035)' : 'rgba(15,23,42,0.045)',
    title: dark ? '#F5F5F5' : '#111827',
    tooltipBorder: dark ? 'rgba(255,255,255,0.12)' : 'rgba(15,23,42,0.12)',
    tooltipBackground: dark ? '#111318' : '#ffffff',
  };
}

// The estimated curves of one result in the title colour (given in lower case where it is drawn).
export const estimateColour = (theme: Theme) => (theme === 'dark' ? '#f5f5f5' : '#111827');
export const referenceColour = '#0F766E';
export const imaginaryColour = '#94A3B8';

// Below `compactChartWidth` (a phone's chart) the axes drop their titles; the charts side by side in the
// window at its default size (about 480 px each at its page zoom) keep them.
export const compactChartWidth = 420;

export function chartLayout(width: number, variant: 'detail' | 'comparison') {
  const compact = width > 0 && width < compactChartWidth;
  return compact
    ? { compact, margin: { top: 6, right: 2, left: 2, bottom: 4 }, xHeight: 30, xTickGap: 3, yWidth: 12, yMirror: true, yTickGap: 4, tickSize: 11, titleSize: 0 }
    : {
        compact,
        margin: { top: 8, right: 16, left: 8, bottom: 34 },
        xHeight: 72,
        xTickGap: 10,
        yWidth: 104,
        yMirror: false,
        yTickGap: 5,
        tickSize: variant === 'detail' ? 18 : 17,
        titleSize: 14,
      };
}
