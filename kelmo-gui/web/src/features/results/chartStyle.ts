// Sizes and colours of the result charts. Colours are literal attribute values: stylesheet rules and CSS
// variables inside the SVG do not survive the figure export. So the interface's tokens are read as the
// literal values they stand for; until the document wears the theme asked for (it switches after the render
// that asks) and for a token the stylesheet lacks, each theme's own literal stands in.

import { useSyncExternalStore } from 'react';
import type { Theme } from '../../ui/theme';

function token(name: string, theme: Theme, fallback: string): string {
  if (typeof document === 'undefined' || typeof getComputedStyle !== 'function') return fallback;
  const root = document.documentElement;
  if ((root.getAttribute('data-theme') ?? 'light') !== theme) return fallback;
  return getComputedStyle(root).getPropertyValue(name).trim() || fallback;
}

export function chartColours(theme: Theme) {
  const dark = theme === 'dark';
  return {
    tick: token('--k-color-text-muted', theme, dark ? '#A1A1AA' : '#52525B'),
    gridHorizontal: token('--k-color-border', theme, dark ? 'rgba(255,255,255,0.08)' : 'rgba(15,23,42,0.08)'),
    gridVertical: token('--k-color-surface-3', theme, dark ? 'rgba(255,255,255,0.035)' : 'rgba(15,23,42,0.045)'),
    title: token('--k-color-text', theme, dark ? '#F5F5F5' : '#111827'),
    tooltipBorder: token('--k-color-border', theme, dark ? 'rgba(255,255,255,0.12)' : 'rgba(15,23,42,0.12)'),
    tooltipBackground: token('--k-color-surface', theme, dark ? '#111318' : '#ffffff'),
    // The hovered frequency's line across the plot.
    cursor: token('--k-color-border-strong', theme, dark ? '#6b7689' : '#8592a3'),
    background: token('--k-color-surface', theme, dark ? '#111318' : '#ffffff'),
    font: token('--k-font-family', theme, 'system-ui, sans-serif'),
    radius: token('--k-radius-3', theme, '10px'),
  };
}

// Re-renders its caller when the document's theme or tokens change (the theme attribute and the root's
// inline style), so the literal colours follow them.
function subscribeToRoot(changed: () => void): () => void {
  const observer = new MutationObserver(changed);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'style', 'class'] });
  return () => observer.disconnect();
}
const rootState = () => `${document.documentElement.getAttribute('data-theme')}|${document.documentElement.getAttribute('style')}`;

export function useChartColours(theme: Theme) {
  useSyncExternalStore(subscribeToRoot, rootState, () => '');
  return chartColours(theme);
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
