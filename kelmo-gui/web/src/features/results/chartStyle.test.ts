import { afterEach, describe, expect, it, vi } from 'vitest';
import { chartColours, chartLayout, estimateColour, imaginaryColour, referenceColour } from './chartStyle';

// A document wearing `theme` whose root defines `tokens`.
function stubDocument(theme: string | null, tokens: Record<string, string>) {
  vi.stubGlobal('document', { documentElement: { getAttribute: (name: string) => (name === 'data-theme' ? theme : null) } });
  vi.stubGlobal('getComputedStyle', () => ({ getPropertyValue: (name: string) => tokens[name] ?? '' }));
}

describe('chart colours', () => {
  afterEach(() => vi.unstubAllGlobals());

  const tokens = { '--k-color-text-muted': ' #526071', '--k-color-text': '#0f172a', '--k-font-family': "'IBM Plex Sans', sans-serif" };

  it.each([
    ['the tokens of the theme the document wears', 'light', 'light', tokens, { tick: '#526071', title: '#0f172a', font: "'IBM Plex Sans', sans-serif" }],
    ['no theme attribute is the light theme', null, 'light', tokens, { tick: '#526071', title: '#0f172a', font: "'IBM Plex Sans', sans-serif" }],
    ['the theme asked for before the document switched: its own literals', 'light', 'dark', tokens, { tick: '#A1A1AA', title: '#F5F5F5', font: 'system-ui, sans-serif' }],
    ['a token the stylesheet lacks: the literal', 'dark', 'dark', {}, { tick: '#A1A1AA', title: '#F5F5F5', font: 'system-ui, sans-serif' }],
  ] as const)('%s', (_, documentTheme, theme, defined, expected) => {
    stubDocument(documentTheme, defined);
    expect(chartColours(theme)).toMatchObject(expected);
  });

  it('without a document the literals stand', () => {
    expect(chartColours('light')).toMatchObject({ tick: '#52525B', background: '#ffffff' });
  });

  it('the series colours stay fixed whatever the tokens say', () => {
    stubDocument('dark', { '--k-color-text': '#ffffff' });
    expect([estimateColour('light'), estimateColour('dark'), referenceColour, imaginaryColour]).toEqual(['#111827', '#f5f5f5', '#0F766E', '#94A3B8']);
  });
});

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
