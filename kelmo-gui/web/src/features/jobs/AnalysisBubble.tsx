import { useEffect, useLayoutEffect, useRef, useState, type ChangeEvent, type CSSProperties, type KeyboardEvent, type PointerEvent } from 'react';
import { localStore } from '../../storage/storageKeys';
import {
  cancelButtonText,
  isStopping,
  jobProgress,
  jobTitle,
  nodeLabel,
  positionAheadOf,
  positionText,
  rowStateText,
  statusChip,
  type DisplayedJob,
  type TitledMeasurement,
} from '../../ui/jobDisplay';
import { Button } from '../../ui/Button';
import { JobProgressMeter } from '../../ui/JobProgressMeter';
import { bodyZoom, toCssPixels } from '../../ui/pageZoom';
import { StatusChip, StatusDot } from '../../ui/StatusDot';
import {
  clampPosition,
  dragThreshold,
  readBubblePosition,
  writeBubblePosition,
  type Point,
} from './bubblePosition';
import { bubbleView, freshMemory, nextMemory, readyHold, type BubbleMemory } from './bubbleState';
import { texts } from './texts';

export interface AnalysisBubbleProps {
  jobs: DisplayedJob[];
  summary: { userJobs?: Array<{ jobId: number; positionAhead?: number | null }> } | undefined;
  measurements: TitledMeasurement[];
  mobile: boolean;
  onOpenAnalysis: (measurementId: number | null) => void;
  onCancel: (job: DisplayedJob) => void;
  cancellingIds: number[];
  onUploadPhoto?: (measurementId: number, file: File) => void;
  uploadPending?: boolean;
}

// 42 dots on rings around the centre dot; each drifts outward by a sixteenth of its offset.
const dots = (() => {
  const rings = [6, 12, 24];
  const list: Array<{ x: number; y: number; delay: number }> = [];
  rings.forEach((n, ring) => {
    for (let i = 0; i < n; i += 1) {
      const angle = (2 * Math.PI * i) / n + ring * 0.3;
      const radius = 6 + ring * 5;
      list.push({ x: Math.cos(angle) * radius, y: Math.sin(angle) * radius, delay: (list.length % 10) * 0.08 });
    }
  });
  return list;
})();

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

// The floating pill on every tab: the user's active analysis jobs, the moment the last of them is ready,
// and failed ones until they are dismissed. Its panel lists them; both can be dragged.
export function AnalysisBubble(props: AnalysisBubbleProps) {
  const [memory, setMemory] = useState<BubbleMemory>(freshMemory);
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<Point | null>(() => readBubblePosition(localStore()));
  const root = useRef<HTMLDivElement>(null);
  // Ends the drag under way (its window listeners), if any.
  const drag = useRef<(() => void) | null>(null);
  const swallowClick = useRef(false);
  const [hold] = useState(() => readyHold(() => setMemory((m) => ({ ...m, ready: null }))));

  // The list changed: remember what was seen active and start the ready hold when the last one succeeded.
  useEffect(() => {
    setMemory((old) => {
      const { memory: next, startedReady } = nextMemory(old, props.jobs);
      if (startedReady) hold.start();
      return next;
    });
  }, [props.jobs, hold]);
  useEffect(
    () => () => {
      hold.dispose();
      drag.current?.();
    },
    [hold],
  );

  const view = bubbleView(memory, props.jobs);
  const focusId = view.focus?.id ?? null;
  useEffect(() => {
    if (memory.focusId !== focusId) setMemory((m) => ({ ...m, focusId }));
  }, [focusId, memory.focusId]);
  const shown = view.mode !== 'hidden';
  useEffect(() => {
    if (!shown) setOpen(false);
  }, [shown]);

  // With the panel closed the stored place is kept inside the window, now and on every resize.
  useLayoutEffect(() => {
    if (!shown || open || !position) return;
    const reclamp = () => {
      const box = root.current?.getBoundingClientRect();
      if (!box) return;
      setPosition((old) => {
        if (!old) return old;
        const next = clampPosition(old, box, windowSize());
        if (next.x === old.x && next.y === old.y) return old;
        writeBubblePosition(localStore(), next);
        return next;
      });
    };
    reclamp();
    window.addEventListener('resize', reclamp);
    return () => window.removeEventListener('resize', reclamp);
  }, [shown, open, position]);

  if (!shown) return null;
  const { focus, active, failed, mode } = view;
  const ahead = (job: DisplayedJob) => positionAheadOf(props.summary, job.id);

  const [title, subtitle] = (() => {
    if (mode === 'attention') return [texts.check, texts.failedCount(failed.length)];
    if (mode === 'ready') return [texts.ready, texts.open];
    if (!focus) return [texts.running, ''];
    if (focus.status === 'PENDING') return [texts.waiting, positionText(ahead(focus), 'bubble')];
    return [isStopping(focus) ? texts.stopping : texts.running, jobProgress(focus).text];
  })();

  const openAnalysis = (measurementId: number | null) => {
    setOpen(false);
    props.onOpenAnalysis(measurementId);
  };

  // A press on the pill or the panel header follows the pointer through the window until release.
  const startDrag = (event: PointerEvent<HTMLElement>) => {
    if (event.pointerType === 'mouse' && event.button !== 0) return;
    if ((event.target as HTMLElement).closest('button:not(.bubble-pill), input, label')) return;
    const box = root.current?.getBoundingClientRect();
    if (!box) return;
    const d = {
      pointerId: event.pointerId,
      startX: event.clientX,
      startY: event.clientY,
      grabX: event.clientX - box.left,
      grabY: event.clientY - box.top,
      moved: false,
    };
    const placed = (e: globalThis.PointerEvent) => {
      const size = root.current?.getBoundingClientRect() ?? box;
      return clampPosition({ x: e.clientX - d.grabX, y: e.clientY - d.grabY }, size, windowSize());
    };
    const move = (e: globalThis.PointerEvent) => {
      if (e.pointerId !== d.pointerId) return;
      if (!d.moved && Math.hypot(e.clientX - d.startX, e.clientY - d.startY) < dragThreshold) return;
      d.moved = true;
      setPosition(placed(e));
    };
    const end = (e: globalThis.PointerEvent) => {
      if (e.pointerId !== d.pointerId) return;
      stopDrag();
      if (!d.moved) return;
      swallowClick.current = true;
      const final = placed(e);
      setPosition(final);
      writeBubblePosition(localStore(), final);
    };
    const stopDrag = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('pointercancel', end);
      drag.current = null;
    };
    drag.current?.();
    drag.current = stopDrag;
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('pointercancel', end);
  };
  const dragHandlers = { onPointerDown: startDrag };
  // The click that ends a drag is not a press.
  const unlessDragged = (action: () => void) => () => {
    if (swallowClick.current) {
      swallowClick.current = false;
      return;
    }
    action();
  };

  const css = position ? toCssPixels(position, bodyZoom()) : null;
  const rowKey = (job: DisplayedJob) => (event: KeyboardEvent) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      openAnalysis(job.measurementId ?? null);
    }
  };
  const rows = [...active, ...failed];

  return (
    <div
      ref={root}
      className={`analysis-bubble is-${mode}${open ? ' is-open' : ''}${css ? ' is-placed' : ''}`}
      data-testid="analysis-bubble"
      data-mode={mode}
      style={css ? { left: css.x, top: css.y, right: 'auto', bottom: 'auto' } : undefined}
    >
      {open ? (
        <div className="bubble-panel" data-testid="bubble-panel">
          <header className="bubble-header" {...dragHandlers}>
            <strong>{title}</strong> <span>{subtitle}</span>
            <Button variant="quiet" size="small" onClick={() => setOpen(false)}>
              {texts.close}
            </Button>
          </header>
          <ul className="bubble-rows">
            {rows.map((job) => {
              const cancel = cancelButtonText(job);
              const waiting = job.status === 'PENDING' || job.status === 'RUNNING';
              return (
                <li
                  key={job.id}
                  data-testid="bubble-row"
                  role="button"
                  tabIndex={0}
                  onClick={() => openAnalysis(job.measurementId ?? null)}
                  onKeyDown={rowKey(job)}
                >
                  <StatusDot status={job.status} />
                  {job.measurementId != null && job.measurementId > 0 && props.onUploadPhoto && (
                    <PhotoButton disabled={props.uploadPending} onFile={(file) => props.onUploadPhoto!(job.measurementId!, file)} />
                  )}
                  <span className="bubble-row-title">{jobTitle(job, props.measurements, true)}</span>
                  <span className="bubble-row-kind">
                    {job.runMode === 'EXPERIMENT' ? texts.experiment : texts.standard} · {nodeLabel(job.computeServerName, '...')}
                  </span>
                  {job.status === 'FAILED' && job.lastError && <span className="bubble-row-error">{job.lastError}</span>}
                  <StatusChip status={job.status} text={statusChip(job)} />
                  <span className="bubble-row-state">{rowStateText(job, ahead(job), 'bubble')}</span>
                  {waiting && (
                    <Button
                      size="small"
                      aria-label={cancel.label}
                      title={cancel.hint}
                      disabled={props.cancellingIds.includes(job.id) || isStopping(job)}
                      onClick={(event) => {
                        event.stopPropagation();
                        props.onCancel(job);
                      }}
                    >
                      {cancel.text}
                    </Button>
                  )}
                </li>
              );
            })}
          </ul>
          {focus && focus.status !== 'FAILED' && <JobProgressMeter job={focus} compact />}
          <div className="bubble-actions">
            <Button variant="primary" onClick={() => openAnalysis(focus?.measurementId ?? memory.ready?.measurementId ?? null)}>
              {texts.openAnalysis}
            </Button>
            {failed.length > 0 && (
              <Button
                onClick={() =>
                  setMemory((m) => ({ ...m, dismissed: new Set([...m.dismissed, ...failed.map((job) => job.id)]) }))
                }
              >
                {texts.dismissFailed}
              </Button>
            )}
          </div>
        </div>
      ) : (
        <button
          type="button"
          className="bubble-pill"
          data-testid="bubble-pill"
          {...dragHandlers}
          onClick={unlessDragged(() => (mode === 'ready' ? openAnalysis(memory.ready?.measurementId ?? null) : setOpen(true)))}
        >
          <span className="bubble-field" aria-hidden="true">
            <span className="bubble-dot is-centre" />
            {dots.map((dot, i) => (
              <span
                key={i}
                className="bubble-dot"
                style={
                  {
                    '--dot-x': `${dot.x}px`,
                    '--dot-y': `${dot.y}px`,
                    '--drift-x': `${dot.x / 16}px`,
                    '--drift-y': `${dot.y / 16}px`,
                    animationDelay: `${dot.delay}s`,
                  } as CSSProperties
                }
              />
            ))}
            {mode === 'attention' && <span className="bubble-crack" />}
          </span>
          <span className="bubble-text">
            <strong data-testid="bubble-title">{title}</strong>
            <span data-testid="bubble-subtitle">{subtitle}</span>
          </span>
          {props.mobile && (
            <span className="bubble-badge">{mode === 'attention' ? failed.length : active.length}</span>
          )}
          {mode === 'active' && focus && (
            <span className="bubble-line" style={{ width: `${jobProgress(focus).value}%` }} />
          )}
        </button>
      )}
    </div>
  );
}

// A row's "Add photo": one image, the camera facing the environment where there is one. The press never
// opens the row.
function PhotoButton({ disabled, onFile }: { disabled?: boolean; onFile: (file: File) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const picked = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (file) onFile(file);
  };
  return (
    <>
      <Button
        size="small"
        aria-label={texts.addPhotoLabel}
        title={texts.addPhotoLabel}
        disabled={disabled}
        onClick={(event) => {
          event.stopPropagation();
          input.current?.click();
        }}
        onKeyDown={(event) => event.stopPropagation()}
      >
        {texts.addPhoto}
      </Button>
      <input ref={input} type="file" accept="image/*" capture="environment" hidden onClick={(event) => event.stopPropagation()} onChange={picked} />
    </>
  );
}
