import { useEffect, useState } from 'react';
import { isStopping, jobProgress, positionAheadOf, positionText, type DisplayedJob, type TitledMeasurement } from '../../ui/jobDisplay';
import { bubbleView, freshMemory, nextMemory, readyHold, type BubbleMemory } from './bubbleState';
import { BubblePanel } from './BubblePanel';
import { BubblePill } from './BubblePill';
import { texts } from './texts';
import { useBubblePlace } from './useBubblePlace';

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

// The floating pill on every tab: the user's active analysis jobs, the moment the last of them is ready,
// and failed ones until they are dismissed. Its panel lists them; both can be dragged (`useBubblePlace`).
export function AnalysisBubble(props: AnalysisBubbleProps) {
  const [memory, setMemory] = useState<BubbleMemory>(freshMemory);
  const [open, setOpen] = useState(false);
  const [hold] = useState(() => readyHold(() => setMemory((m) => ({ ...m, ready: null }))));

  // The list changed: remember what was seen active and start the ready hold when the last one succeeded.
  useEffect(() => {
    setMemory((old) => {
      const { memory: next, startedReady } = nextMemory(old, props.jobs);
      if (startedReady) hold.start();
      return next;
    });
  }, [props.jobs, hold]);
  useEffect(() => () => hold.dispose(), [hold]);

  const view = bubbleView(memory, props.jobs);
  const focusId = view.focus?.id ?? null;
  useEffect(() => {
    if (memory.focusId !== focusId) setMemory((m) => ({ ...m, focusId }));
  }, [focusId, memory.focusId]);
  const shown = view.mode !== 'hidden';
  useEffect(() => {
    if (!shown) setOpen(false);
  }, [shown]);
  const place = useBubblePlace(shown, open);

  if (!shown) return null;
  const { focus, active, failed, mode } = view;

  const [title, subtitle] = (() => {
    if (mode === 'attention') return [texts.check, texts.failedCount(failed.length)];
    if (mode === 'ready') return [texts.ready, texts.open];
    if (!focus) return [texts.running, ''];
    if (focus.status === 'PENDING') return [texts.waiting, positionText(positionAheadOf(props.summary, focus.id), 'bubble')];
    return [isStopping(focus) ? texts.stopping : texts.running, jobProgress(focus).text];
  })();

  const openAnalysis = (measurementId: number | null) => {
    setOpen(false);
    props.onOpenAnalysis(measurementId);
  };
  const { css } = place;

  return (
    <div
      ref={place.root}
      className={`analysis-bubble is-${mode}${open ? ' is-open' : ''}${css ? ' is-placed' : ''}`}
      data-testid="analysis-bubble"
      data-mode={mode}
      style={css ? { left: css.x, top: css.y, right: 'auto', bottom: 'auto' } : undefined}
    >
      {open ? (
        <BubblePanel
          summary={props.summary}
          measurements={props.measurements}
          onCancel={props.onCancel}
          cancellingIds={props.cancellingIds}
          onUploadPhoto={props.onUploadPhoto}
          uploadPending={props.uploadPending}
          title={title}
          subtitle={subtitle}
          rows={[...active, ...failed]}
          focus={focus}
          hasFailed={failed.length > 0}
          onPointerDown={place.startDrag}
          onClose={() => setOpen(false)}
          onOpenAnalysis={openAnalysis}
          openMeasurementId={focus?.measurementId ?? memory.ready?.measurementId ?? null}
          onDismissFailed={() => setMemory((m) => ({ ...m, dismissed: new Set([...m.dismissed, ...failed.map((job) => job.id)]) }))}
        />
      ) : (
        <BubblePill
          mode={mode}
          title={title}
          subtitle={subtitle}
          focus={focus}
          badge={props.mobile ? (mode === 'attention' ? failed.length : active.length) : null}
          onPointerDown={place.startDrag}
          onClick={place.unlessDragged(() => (mode === 'ready' ? openAnalysis(memory.ready?.measurementId ?? null) : setOpen(true)))}
        />
      )}
    </div>
  );
}
