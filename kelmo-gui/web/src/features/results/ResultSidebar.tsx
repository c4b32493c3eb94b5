import type { ReactNode } from 'react';
import { BreakableText } from '../../ui/BreakableText';
import { gradeStyle } from './rating';
import { alphaWText } from './titleBlock';
import { unratedNote, type ResultFigures } from './figures';
import type { MissingDecayReason, ReverberationTime } from './roomFigures';
import { PhotoTarget } from './PhotoTarget';
import { texts } from './texts';

export interface ResultSidebarProps {
  figures: ResultFigures;
  rt: ReverberationTime | null;
  // Shown in the reverberation time's place when there is none.
  rtMissing: MissingDecayReason | null;
  drr: number | null;
  photo: { src: string; title: string } | null;
  canUpload: boolean;
  uploading: boolean;
  onUpload: (file: File) => void;
  // Where the measurement came from (calibration, rig), when its result file says.
  provenance: string;
}

export function ResultSidebar(props: ResultSidebarProps) {
  const { figures } = props;
  return (
    <aside className="result-sidebar" data-testid="result-sidebar">
      {props.photo ? (
        <img className="result-photo" src={props.photo.src} alt={props.photo.title ? texts.photoOf(props.photo.title) : texts.measurementPhoto} />
      ) : (
        props.canUpload && <PhotoTarget uploading={props.uploading} disabled={false} uploadingText={texts.uploadingPhoto} onFile={props.onUpload} />
      )}
      <div className={`result-card class-card ${gradeStyle(figures.rating.grade)}`} data-testid="result-class">
        <span>{texts.classCard}</span> <strong>{figures.rating.grade}</strong>
      </div>
      <dl className="result-figures">
        {props.rt ? (
          <Figure name={texts.rt(props.rt.kind)} value={`${props.rt.seconds.toFixed(2)} s`} testId="result-rt" />
        ) : (
          props.rtMissing && <Figure name={texts.rtMissing} value={texts.rtMissingReason[props.rtMissing]} testId="result-rt" />
        )}
        {props.drr !== null && <Figure name={texts.drrMean} value={`${props.drr.toFixed(1)} dB`} testId="result-drr" />}
        <Figure name={texts.peakAbsorption} value={figures.peak.toFixed(3)} testId="result-peak" />
        <Figure
          name={texts.weightedAbsorption}
          value={alphaWText(figures)}
          note={figures.unrated ? unratedNote(figures.unrated) : undefined}
          testId="result-alpha-w"
        />
        <Figure name={texts.frequencyRange} value={`${figures.firstFrequency} - ${figures.lastFrequency} Hz`} testId="result-range" />
        {props.provenance && <Figure name={texts.provenance} value={<BreakableText text={props.provenance} />} testId="result-provenance" />}
      </dl>
    </aside>
  );
}

function Figure({ name, value, note, testId }: { name: string; value: ReactNode; note?: string; testId: string }) {
  return (
    <div data-testid={testId}>
      <dt>{name}</dt>
      <dd>{value}</dd>
      {note && (
        <dd className="figure-note" data-testid={`${testId}-note`}>
          {note}
        </dd>
      )}
    </div>
  );
}
