import { afterEach, describe, expect, it, vi } from 'vitest';
import { exportFigure, rendererOptions, type Renderer } from './figureExport';

describe('figure export', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    ['light', '#ffffff'],
    ['dark', '#111318'],
  ] as const)('the %s theme renders at 300 dpi on %s, CORS images, export buttons left out', (theme, background) => {
    const options = rendererOptions(theme, { width: 960, height: 480 });
    expect(options).toMatchObject({ scale: 300 / 96, backgroundColor: background, useCORS: true, allowTaint: false, foreignObjectRendering: false, logging: false, width: 960, height: 480 });
    const marked = { hasAttribute: (name: string) => name === 'data-export-exclude' } as unknown as Element;
    const plain = { hasAttribute: () => false } as unknown as Element;
    expect([options.ignoreElements(marked), options.ignoreElements(plain)]).toEqual([true, false]);
  });

  it.each([
    [1, 300 / 96],
    [1.4, 300 / 96 / 1.4],
    [0.8, 300 / 96 / 0.8],
  ])('at page zoom %d the scale is %d, so the figure keeps its pixels', (zoom, scale) => {
    const box = { width: 960 * zoom, height: 480 * zoom };
    const options = rendererOptions('light', box, zoom);
    expect(options.scale).toBeCloseTo(scale, 12);
    expect([Math.round(options.width * options.scale), Math.round(options.height * options.scale)]).toEqual([3000, 1500]);
  });

  it('an encoding that gives nothing fails with its message and saves nothing', async () => {
    const saved: string[] = [];
    vi.stubGlobal('URL', { createObjectURL: () => saved.push('blob') && 'blob:1', revokeObjectURL: () => {} });
    const canvas = { width: 3000, height: 1500, toBlob: (cb: (b: Blob | null) => void) => cb(null) } as unknown as HTMLCanvasElement;
    const render: Renderer = async () => canvas;
    const element = { getBoundingClientRect: () => ({ width: 960, height: 480 }) } as unknown as HTMLElement;
    await expect(exportFigure(element, 'a.png', 'png', 'dark', render)).rejects.toThrow('Failed to create export image.');
    expect(saved).toEqual([]);
  });
});
