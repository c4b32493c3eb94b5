// The canvas view of a batch's captured time signals: two runs of one channel, zoom, pan, gain and a
// selection box, by buttons, wheel, pointer and keys.

import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { Button } from '../../ui/Button';
import { Card, Toolbar } from '../../ui/Card';
import { Field } from '../../ui/Field';
import { drawTrace, margin } from './draw';
import { texts } from './texts';
import { chosenChannel, drawnRuns, rangeOf, rmsText, traceLength } from './trace';
import { previewDrawnMark, useInspectionLoad } from './useInspectionLoad';
import { fullView, pan, scaleGain, setWindow, zoom, type Viewport } from './viewport';
import { Select } from '../../ui/Select';

interface Drag {
  pointerId: number;
  mode: 'select' | 'pan';
  startClientX: number;
  startCanvasX: number;
  currentCanvasX: number;
  viewport: Viewport;
}

const t = texts.viewer;

export function InspectionViewer({ path }: { path: string | null }) {
  const load = useInspectionLoad(path);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const [choice, setChoice] = useState<number | null>(null);
  const [view, setView] = useState<Viewport>(fullView);
  const [gain, setGain] = useState(1);
  const [boxMode, setBoxMode] = useState(false);
  const [box, setBox] = useState<{ startX: number; endX: number } | null>(null);
  const drag = useRef<Drag | null>(null);
  const marked = useRef<unknown>(null);

  // A new path starts the view over; the user's channel gives way to the new file's reference channel.
  useEffect(() => {
    setView(fullView);
    setGain(1);
    setBox(null);
    setChoice(null);
  }, [path]);

  const preview = load.preview;
  const channel = chosenChannel(preview, choice);
  const runs = drawnRuns(preview, channel);
  const length = traceLength(runs);
  const usable = preview !== null && length > 0;
  const rate = preview?.sampleRateHz ?? 0;

  useEffect(() => {
    if (!canvasRef.current) return;
    drawTrace(canvasRef.current, { runs, view, gain, sampleRateHz: rate, box });
    if (preview && marked.current !== preview && runs.some((run) => run.channel)) {
      marked.current = preview;
      performance.mark(previewDrawnMark);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `runs` and `rate` come from the preview and the channel; the canvas is not redrawn on a size change only
  }, [preview, channel, view, gain, box]);

  const reset = () => {
    setView(fullView);
    setGain(1);
    setBox(null);
    setBoxMode(false);
  };
  const canvasX = (clientX: number) => {
    const canvas = canvasRef.current!;
    const rect = canvas.getBoundingClientRect();
    return Math.min(rect.width, Math.max(0, clientX - rect.left));
  };
  const plotWidth = () => Math.max(1, (canvasRef.current?.getBoundingClientRect().width ?? 0) - margin.left - margin.right);

  // The wheel zooms time (Shift: amplitude) and must not scroll the page, so its listener is not passive.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !usable) return;
    const wheel = (event: WheelEvent) => {
      event.preventDefault();
      const up = (event.deltaY || event.deltaX) < 0;
      if (event.shiftKey) {
        setGain((g) => scaleGain(g, up ? 1.18 : 1 / 1.18));
        return;
      }
      const width = canvas.getBoundingClientRect().width;
      const right = Math.max(margin.left + 1, width - margin.right);
      const anchor = Math.min(1, Math.max(0, (canvasX(event.clientX) - margin.left) / (right - margin.left)));
      setView((v) => zoom(v, up ? 0.76 : 1.32, anchor));
    };
    canvas.addEventListener('wheel', wheel, { passive: false });
    return () => canvas.removeEventListener('wheel', wheel);
  }, [usable]);

  const pointerDown = (event: PointerEvent<HTMLCanvasElement>) => {
    if (!usable || event.button !== 0) return;
    event.currentTarget.setPointerCapture(event.pointerId);
    const x = canvasX(event.clientX);
    drag.current = {
      pointerId: event.pointerId,
      mode: boxMode || event.shiftKey ? 'select' : 'pan',
      startClientX: event.clientX,
      startCanvasX: x,
      currentCanvasX: x,
      viewport: view,
    };
  };
  const pointerMove = (event: PointerEvent<HTMLCanvasElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== event.pointerId) return;
    if (d.mode === 'pan') {
      setView(pan(d.viewport, -(event.clientX - d.startClientX) / plotWidth()));
      return;
    }
    d.currentCanvasX = canvasX(event.clientX);
    setBox({ startX: d.startCanvasX, endX: d.currentCanvasX });
  };
  const pointerEnd = (event: PointerEvent<HTMLCanvasElement>) => {
    const d = drag.current;
    if (!d || d.pointerId !== event.pointerId) return;
    drag.current = null;
    setBox(null);
    if (d.mode !== 'select' || event.type === 'pointercancel') return;
    const width = event.currentTarget.getBoundingClientRect().width;
    const right = width - margin.right;
    const a = Math.min(right, Math.max(margin.left, Math.min(d.startCanvasX, d.currentCanvasX)));
    const b = Math.min(right, Math.max(margin.left, Math.max(d.startCanvasX, d.currentCanvasX)));
    if (b - a < 8) return;
    const span = d.viewport.end - d.viewport.start;
    const w = plotWidth();
    setView(setWindow(d.viewport.start + ((a - margin.left) / w) * span, d.viewport.start + ((b - margin.left) / w) * span));
  };
  // Keys act on the focused canvas only and go no further, so the arrows pan instead of switching tabs.
  const keyDown = (event: KeyboardEvent<HTMLCanvasElement>) => {
    if (!usable) return;
    const act: Record<string, () => void> = {
      '+': () => setView((v) => zoom(v, 0.72)),
      '=': () => setView((v) => zoom(v, 0.72)),
      '-': () => setView((v) => zoom(v, 1.38)),
      _: () => setView((v) => zoom(v, 1.38)),
      ArrowLeft: () => setView((v) => pan(v, -0.22)),
      ArrowRight: () => setView((v) => pan(v, 0.22)),
      '0': reset,
    };
    const action = act[event.key];
    if (!action) return;
    event.preventDefault();
    event.stopPropagation();
    action();
  };

  // The view's steps by button: pan, time zoom and gain.
  const steps = [
    { label: t.left, act: () => setView((v) => pan(v, -0.35)) },
    { label: t.right, act: () => setView((v) => pan(v, 0.35)) },
    { label: t.zoomIn, act: () => setView((v) => zoom(v, 0.58)) },
    { label: t.zoomOut, act: () => setView((v) => zoom(v, 1.72)) },
    { label: t.ampUp, act: () => setGain((g) => scaleGain(g, 1.32)) },
    { label: t.ampDown, act: () => setGain((g) => scaleGain(g, 1 / 1.32)) },
  ];

  const status = load.loading ? t.loading : load.error ? t.unavailable : preview ? t.heading(preview.profile, preview.totalRuns) : t.waiting;
  const range = usable ? rangeOf(view, length, rate) : null;
  const lags = (preview?.alignmentLagsSamples ?? []).slice(0, 2);

  return (
    <Card
      className="inspection-viewer"
      aria-label={t.title}
      title={t.title}
      headingLevel={4}
      meta={<span data-testid="inspection-status">{status}</span>}
    >
      <Toolbar className="inspection-controls">
        <Field label={t.channel}>
          {(control) => (
            <Select
              {...control}
              value={channel ?? ''}
              disabled={!preview || (preview.runs[0]?.channels.length ?? 0) === 0}
              onChange={(event) => setChoice(Number(event.target.value))}
            >
              {(preview?.runs[0]?.channels ?? []).map((c) => (
                <option key={c.channelIndex} value={c.channelIndex}>
                  {c.label}
                </option>
              ))}
            </Select>
          )}
        </Field>
        {steps.map((step) => (
          <Button key={step.label} disabled={!usable} onClick={step.act}>
            {step.label}
          </Button>
        ))}
        <Button disabled={!usable} aria-pressed={boxMode} onClick={() => setBoxMode((b) => !b)}>
          {t.box}
        </Button>
        <Button disabled={!usable} onClick={reset}>
          {t.reset}
        </Button>
      </Toolbar>
      <canvas
        ref={canvasRef}
        className={`inspection-canvas${boxMode ? ' is-box-mode' : ''}`}
        aria-label={t.canvas}
        tabIndex={0}
        data-view={`${view.start}:${view.end}`}
        data-gain={gain}
        onPointerDown={pointerDown}
        onPointerMove={pointerMove}
        onPointerUp={pointerEnd}
        onPointerCancel={pointerEnd}
        onDoubleClick={() => usable && reset()}
        onKeyDown={keyDown}
      />
      <p className="inspection-range" data-testid="inspection-range">
        {range ? t.range(range.first, range.last, range.duration) : t.noWindow}
      </p>
      <p className="inspection-hint">{t.hint}</p>
      <ul className="inspection-legend" data-testid="inspection-legend">
        {runs.map((run, index) => (
          <li key={index} className={`legend-run-${index + 1}`}>
            {t.run(run.runIndex, run.positionIndex, run.repeatIndex)}
            {run.channel ? t.rms(rmsText(run.channel.rms)) : ''}
          </li>
        ))}
        {/* A lag the file could not state (null) is left out rather than shown as a number. */}
        {lags.map((lag, index) =>
          Number.isFinite(lag) ? <li key={`lag-${index}`}>{t.lag(index + 1, lag.toFixed(2))}</li> : null,
        )}
        {load.error && <li className="inspection-error">{load.error}</li>}
      </ul>
    </Card>
  );
}
