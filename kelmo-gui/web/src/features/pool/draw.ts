// Draws the inspection trace onto the canvas at the device pixel ratio.

import { texts } from './texts';
import { columns, gainText, indexRange, mapRange, peakInView, secondsText, type DrawnRun } from './trace';
import type { Viewport } from './viewport';

export const margin = { left: 46, right: 16, top: 16, bottom: 30 };
const runColours = ['#2563eb', '#dc2626'];

export interface DrawInput {
  runs: DrawnRun[];
  view: Viewport;
  gain: number;
  sampleRateHz: number;
  box: { startX: number; endX: number } | null;
}

const cssColour = (name: string, fallback: string) =>
  getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;

export function drawTrace(canvas: HTMLCanvasElement, input: DrawInput) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, canvas.clientWidth);
  const height = Math.max(1, canvas.clientHeight);
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  const g = canvas.getContext('2d');
  if (!g) return;
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.fillStyle = cssColour('--bg-soft', '#eef1f4');
  g.fillRect(0, 0, width, height);

  const left = margin.left;
  const right = width - margin.right;
  const top = margin.top;
  const bottom = height - margin.bottom;
  g.strokeStyle = cssColour('--border-strong', 'rgba(15,23,42,0.16)');
  g.lineWidth = 1;
  for (let i = 0; i < 5; i += 1) {
    const y = Math.round(top + ((bottom - top) * i) / 4) + 0.5;
    g.beginPath();
    g.moveTo(left, y);
    g.lineTo(right, y);
    g.stroke();
  }
  const muted = cssColour('--text-muted', '#64748b');
  const drawn = input.runs.filter((run) => run.channel !== null);
  if (drawn.length === 0) {
    g.fillStyle = muted;
    g.font = '12px sans-serif';
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(texts.viewer.noData, width / 2, height / 2);
    return;
  }

  let length = 1;
  for (const run of drawn) length = Math.max(length, run.channel!.samples.length * run.channel!.sampleStride);
  const from = input.view.start * length;
  const to = input.view.end * length;
  const range = Math.max(peakInView(drawn, from, to) / input.gain, 1);
  const plotWidth = Math.max(1, right - left);

  g.strokeStyle = 'rgba(15, 23, 42, 0.24)';
  g.beginPath();
  const zero = mapRange(0, -range, range, bottom, top);
  g.moveTo(left, zero);
  g.lineTo(right, zero);
  g.stroke();

  g.save();
  g.beginPath();
  g.rect(left, top, right - left, bottom - top);
  g.clip();
  g.lineWidth = 1.35;
  input.runs.forEach((run, index) => {
    const c = run.channel;
    if (!c || c.samples.length === 0) return;
    g.strokeStyle = runColours[index] ?? runColours[0]!;
    const stride = c.sampleStride;
    const { first, last } = indexRange(c, from, to);
    const count = last - first + 1;
    const y = (v: number) => mapRange(v, -range, range, bottom, top);
    g.beginPath();
    if (count <= 4 * plotWidth) {
      let pen = false;
      for (let i = first; i <= last; i += 1) {
        const position = i * stride;
        const v = c.samples[i]!;
        if (position < from - stride || position > to + stride || Number.isNaN(v)) {
          pen = false;
          continue;
        }
        const x = mapRange(position, from, to, left, right);
        if (pen) g.lineTo(x, y(v));
        else g.moveTo(x, y(v));
        pen = true;
      }
    } else {
      const cols = columns(c.samples, first, last, Math.floor(plotWidth));
      cols.forEach(([min, max], k) => {
        if (!Number.isFinite(min) || !Number.isFinite(max)) return;
        const x = left + k + 0.5;
        g.moveTo(x, y(min));
        g.lineTo(x, y(max));
      });
    }
    g.stroke();
  });
  g.restore();

  if (input.box) {
    const a = Math.min(right, Math.max(left, Math.min(input.box.startX, input.box.endX)));
    const b = Math.min(right, Math.max(left, Math.max(input.box.startX, input.box.endX)));
    if (b - a >= 2) {
      g.fillStyle = 'rgba(37, 99, 235, 0.14)';
      g.fillRect(a, top, b - a, bottom - top);
      g.strokeStyle = 'rgba(37, 99, 235, 0.58)';
      g.lineWidth = 1;
      g.strokeRect(a + 0.5, top + 0.5, b - a - 1, bottom - top - 1);
    }
  }

  g.fillStyle = muted;
  g.font = '11px sans-serif';
  g.textAlign = 'left';
  g.textBaseline = 'alphabetic';
  g.fillText(secondsText(from, input.sampleRateHz), left, height - 10);
  g.fillText(secondsText(to, input.sampleRateHz), right - 56, height - 10);
  g.fillText(gainText(input.gain), left, top - 4);
}
