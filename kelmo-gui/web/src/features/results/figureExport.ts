// A chart section saved as a figure: drawn onto a canvas at 300 dpi, then written as PNG or as a one-page PDF
// exactly the canvas's size. The renderer paints the DOM itself onto a canvas (no SVG foreignObject, which
// comes out blank or tainted in WebKit), and every save goes through the one blob-link helper.

import type { Theme } from '../../ui/theme';
import { bodyZoom } from '../../ui/pageZoom';
import { chartColours } from './chartStyle';
import type { TitleBlock } from './titleBlock';
import { saveBlob } from '../../ui/saveBlob';
import { texts } from './texts';

export const figureScale = 300 / 96;
export const excludeAttribute = 'data-export-exclude';

// The surface the charts sit on in the window.
export const figureBackground = (theme: Theme) => chartColours(theme).background;

// The box is the section's bounding box in window pixels, which the page zoom enlarges; the renderer draws
// what the window shows, so the zoom is divided out of the scale and a figure has the same pixels at
// every zoom.
export function rendererOptions(theme: Theme, box: { width: number; height: number }, zoom = 1) {
  return {
    scale: figureScale / zoom,
    // The section's own box: the renderer's clone may lay text out a pixel taller, and the figure should
    // be exactly what the operator sees.
    width: box.width,
    height: box.height,
    backgroundColor: figureBackground(theme),
    // Images from other origins are fetched with CORS so the canvas never becomes tainted (which would
    // make toBlob throw).
    useCORS: true,
    allowTaint: false,
    foreignObjectRendering: false,
    logging: false,
    ignoreElements: (element: Element) => element.hasAttribute(excludeAttribute),
  };
}

export type Renderer = (element: HTMLElement, options: ReturnType<typeof rendererOptions>) => Promise<HTMLCanvasElement>;

const defaultRenderer: Renderer = async (element, options) => {
  const { default: html2canvas } = await import('html2canvas-pro');
  return html2canvas(element, options);
};

function pngOf(canvas: HTMLCanvasElement): Promise<Blob> {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error(texts.exportImageFailed))), 'image/png'),
  );
}

// jsPDF's 'px' unit with the px_scaling correction is 0.75 pt per pixel, so the page equals the canvas.
async function pdfOf(canvas: HTMLCanvasElement): Promise<Blob> {
  const { jsPDF } = await import('jspdf');
  const { width, height } = canvas;
  const pdf = new jsPDF({
    orientation: width >= height ? 'landscape' : 'portrait',
    unit: 'px',
    format: [width, height],
    hotfixes: ['px_scaling'],
    compress: true,
  });
  pdf.addImage(canvas, 'PNG', 0, 0, width, height, undefined, 'FAST');
  return pdf.output('blob');
}

// The title block's layout in CSS pixels (drawn at the figure's 300 dpi scale): a bold title line and
// the fact lines under it.
export const titleBlockLayout = { padding: 14, titleSize: 18, lineSize: 13, lineGap: 6 };

export function titleBlockHeight(block: TitleBlock): number {
  const { padding, titleSize, lineSize, lineGap } = titleBlockLayout;
  return padding * 2 + titleSize + block.lines.length * (lineSize + lineGap);
}

// The figure under its title block, on the theme's background, on a canvas of the figure's width.
function withTitleBlock(figure: HTMLCanvasElement, block: TitleBlock, theme: Theme): HTMLCanvasElement {
  const { padding, titleSize, lineSize, lineGap } = titleBlockLayout;
  const scale = figureScale;
  const top = Math.round(titleBlockHeight(block) * scale);
  const canvas = document.createElement('canvas');
  canvas.width = figure.width;
  canvas.height = figure.height + top;
  const context = canvas.getContext('2d');
  if (!context) throw new Error(texts.exportImageFailed);
  const colours = chartColours(theme);
  context.fillStyle = figureBackground(theme);
  context.fillRect(0, 0, canvas.width, canvas.height);
  context.textBaseline = 'top';
  context.fillStyle = colours.title;
  context.font = `600 ${titleSize * scale}px ${colours.font}`;
  context.fillText(block.title, padding * scale, padding * scale, canvas.width - 2 * padding * scale);
  context.fillStyle = colours.tick;
  context.font = `${lineSize * scale}px ${colours.font}`;
  block.lines.forEach((line, i) => {
    const y = padding + titleSize + lineGap + i * (lineSize + lineGap);
    context.fillText(line, padding * scale, y * scale, canvas.width - 2 * padding * scale);
  });
  context.drawImage(figure, 0, top);
  return canvas;
}

export async function exportFigure(
  element: HTMLElement,
  fileName: string,
  format: 'png' | 'pdf',
  theme: Theme,
  render: Renderer = defaultRenderer,
  block?: TitleBlock,
): Promise<void> {
  const { width, height } = element.getBoundingClientRect();
  const figure = await render(element, rendererOptions(theme, { width, height }, bodyZoom()));
  const canvas = block ? withTitleBlock(figure, block, theme) : figure;
  saveBlob(fileName, format === 'png' ? await pngOf(canvas) : await pdfOf(canvas));
}
