import { useEffect, useState } from 'react';
import { formatDay } from '../format';
import { barOf, clampRange, timeBins, timeStep } from './tree';

export interface TimeRange {
  start: number;
  end: number;
}

interface Props {
  times: number[];
  range: TimeRange | null;
  onChange: (range: TimeRange | null) => void;
}

// The time filter: a histogram of the measurement times with two handles; not shown without valid times.
export function MeasurementTimeFilter({ times, range, onChange }: Props) {
  const [dragging, setDragging] = useState<'start' | 'end' | null>(null);
  const bins = timeBins(times);
  // Without valid times there is nothing to filter by: a set range is cleared.
  useEffect(() => {
    if (!bins && range) onChange(null);
  }, [bins === null, range]); // eslint-disable-line react-hooks/exhaustive-deps -- bins are new each render; only whether there are any decides
  if (!bins) return null;
  const { min, max, counts } = bins;
  const span = Math.max(1, max - min);
  const largest = Math.max(...counts);
  const shown = range ? clampRange(range, min, max) : { start: min, end: max };
  const everything = !range || (shown.start <= min && shown.end >= max);
  const step = timeStep(span);

  const onKey = (which: 'start' | 'end') => (event: React.KeyboardEvent) => {
    const at = shown[which];
    const moves: Record<string, number> = {
      ArrowLeft: at - step,
      ArrowDown: at - step,
      ArrowRight: at + step,
      ArrowUp: at + step,
      PageDown: at - 10 * step,
      PageUp: at + 10 * step,
      Home: min,
      End: max,
    };
    const next = moves[event.key];
    if (next === undefined) return;
    event.preventDefault();
    const bounded = which === 'start' ? Math.min(shown.end, Math.max(min, next)) : Math.max(shown.start, Math.min(max, next));
    onChange({ ...shown, [which]: bounded });
  };

  // A press on the timeline moves the nearer handle (the start on a tie) there and drags it until release.
  const timeAtPointer = (event: React.PointerEvent<HTMLDivElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    const share = box.width > 0 ? Math.min(1, Math.max(0, (event.clientX - box.left) / box.width)) : 0;
    return Math.round(min + share * span);
  };
  const moveTo = (which: 'start' | 'end', t: number) =>
    onChange(which === 'start' ? { ...shown, start: Math.min(t, shown.end) } : { ...shown, end: Math.max(t, shown.start) });
  const onTrackDown = (event: React.PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const t = timeAtPointer(event);
    const which = Math.abs(t - shown.start) <= Math.abs(t - shown.end) ? 'start' : 'end';
    event.currentTarget.setPointerCapture(event.pointerId);
    setDragging(which);
    moveTo(which, t);
  };

  const handle = (which: 'start' | 'end', label: string) => (
    <span
      role="slider"
      tabIndex={0}
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      aria-valuenow={shown[which]}
      aria-valuetext={formatDay(shown[which])}
      className="time-handle"
      style={{ left: `${((shown[which] - min) / span) * 100}%` }}
      onKeyDown={onKey(which)}
    />
  );

  return (
    <div className="time-filter">
      <div className="time-bars" aria-hidden="true">
        {counts.map((count, i) => {
          const bar = barOf(count, largest);
          return <span key={i} style={{ height: `${bar.height}%`, opacity: bar.opacity }} />;
        })}
      </div>
      <div
        className="time-track"
        onPointerDown={onTrackDown}
        onPointerMove={(e) => dragging && moveTo(dragging, timeAtPointer(e))}
        onPointerUp={() => setDragging(null)}
        onPointerCancel={() => setDragging(null)}
      >
        {handle('start', 'Filter start time')}
        {handle('end', 'Filter end time')}
      </div>
      <div className="time-labels">
        <span>{formatDay(min)}</span>
        <span>{everything ? 'All time' : `${formatDay(shown.start)} - ${formatDay(shown.end)}`}</span>
        <span>{formatDay(max)}</span>
      </div>
      {range && (
        <button type="button" onClick={() => onChange(null)}>
          Reset time
        </button>
      )}
    </div>
  );
}
