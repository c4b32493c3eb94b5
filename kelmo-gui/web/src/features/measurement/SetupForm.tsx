import { useEffect, useRef } from 'react';
import type { ProfileSummary } from '../../native/records.generated';
import { commandTargetsText, numericFields, parseHeights, type FieldErrors, type MeasurementForm, type NumericKey } from './form';
import { texts } from './texts';
import type { MicStatus } from './useAudioTests';

export interface SetupFormProps {
  profiles: readonly ProfileSummary[];
  selected: string;
  summary: ProfileSummary | null;
  form: MeasurementForm;
  running: boolean;
  offered: readonly string[];
  recommended: string;
  choice: string;
  testPending: 'speaker' | 'mic' | null;
  micStatus: MicStatus;
  onProfile: (name: string) => void;
  onField: <K extends keyof MeasurementForm>(key: K, value: MeasurementForm[K]) => void;
  onOutput: (name: string) => void;
  onTest: (which: 'speaker' | 'mic') => void;
  onBrowse: () => void;
  // The messages of a refused start, by field.
  errors: FieldErrors;
  // Where the calibration in use comes from, as the monitor reports it for the current folder.
  calibrationOrigin: string;
  onBrowseCalibration: () => void;
}

// Shown in the order an operator sets up a batch (the checks run in their own order).
const displayOrder: readonly NumericKey[] = [
  'frequencyMinHz',
  'frequencyMaxHz',
  'stimulusDurationS',
  'postRecordingSilenceS',
  'indexStart',
  'indexEnd',
  'repeatsPerPos',
  'systemVolumePercent',
];
const fieldRule = (key: NumericKey) => numericFields.find((f) => f.key === key)!.rule;

const steps: Partial<Record<NumericKey, string>> = { stimulusDurationS: '0.1', postRecordingSilenceS: '0.1' };

const errorId = (key: keyof MeasurementForm) => `measurement-error-${key}`;

// The attributes that mark a field wrong and tie its message to it.
function invalidProps(errors: FieldErrors, key: keyof MeasurementForm) {
  return errors[key] ? { 'aria-invalid': true, 'aria-describedby': errorId(key) } : {};
}

function FieldError({ errors, field }: { errors: FieldErrors; field: keyof MeasurementForm }) {
  const text = errors[field];
  if (!text) return null;
  return (
    <small id={errorId(field)} className="field-error" data-testid={`field-error-${field}`}>
      {text}
    </small>
  );
}

// The batch form: the first rows in the main grid, the rest under the folded advanced options.
export function SetupForm(props: SetupFormProps) {
  const { form, running, errors } = props;
  const advanced = useRef<HTMLDetailsElement>(null);
  // A refused start with a wrong field under the folded options opens them, so the message is seen.
  const advancedWrong = Object.keys(errors).some((key) => key !== 'filePrefix');
  useEffect(() => {
    if (advancedWrong && advanced.current) advanced.current.open = true;
  }, [advancedWrong]);
  const testsDisabled = running || props.testPending !== null || !props.summary || props.offered.length === 0;
  const text = (key: 'filePrefix' | 'zText' | 'archiveDir', label: string) => (
    <div className="field">
      <label htmlFor={`measurement-${key}`}>{label}</label>
      <input
        id={`measurement-${key}`}
        value={form[key]}
        disabled={running}
        {...invalidProps(errors, key)}
        onChange={(e) => props.onField(key, e.target.value)}
      />
      <FieldError errors={errors} field={key} />
    </div>
  );
  // A folder typed or chosen with the folder picker, with an optional hint under it.
  const folder = (key: 'archiveDir' | 'calibrationCacheDir', label: string, browse: string, onBrowse: () => void, hint?: string) => (
    <div className="field">
      <label htmlFor={`measurement-${key}`}>{label}</label>
      <div className="field-row">
        <input
          id={`measurement-${key}`}
          value={form[key]}
          disabled={running}
          aria-describedby={hint === undefined ? undefined : `measurement-${key}-hint`}
          onChange={(e) => props.onField(key, e.target.value)}
        />
        <button type="button" disabled={running} onClick={onBrowse}>
          {browse}
        </button>
      </div>
      {hint !== undefined && (
        <small id={`measurement-${key}-hint`} className="muted" data-testid={`${key}-hint`}>
          {hint}
        </small>
      )}
    </div>
  );
  const micWord = texts.micStatus[props.micStatus];
  return (
    <div className="setup-form">
      <div className="setup-grid">
        <label className="field">
          <span>{texts.labels.profile}</span>
          <select value={props.selected} disabled={running} onChange={(e) => props.onProfile(e.target.value)}>
            {props.profiles.map((p) => (
              <option key={p.name} value={p.name}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span>{texts.labels.serialSuffix}</span>
          <select value={form.serialSuffix} disabled={running} onChange={(e) => props.onField('serialSuffix', e.target.value)}>
            {(props.summary?.serialSuffixes ?? []).map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </label>
        <div className="field is-wide">
          <label htmlFor="measurement-output">{texts.labels.output}</label>
          <div className="field-row">
            <select
              id="measurement-output"
              value={props.offered.length === 0 ? '' : props.choice}
              disabled={running || props.offered.length === 0}
              onChange={(e) => props.onOutput(e.target.value)}
            >
              {props.offered.length === 0 ? (
                <option value="">{texts.noOutput}</option>
              ) : (
                props.offered.map((name) => (
                  <option key={name} value={name}>
                    {name === props.recommended ? texts.preferred(name) : name}
                  </option>
                ))
              )}
            </select>
            <button type="button" disabled={testsDisabled} onClick={() => props.onTest('speaker')}>
              {props.testPending === 'speaker' ? texts.testing : texts.testSpeaker}
            </button>
            <button type="button" disabled={testsDisabled} onClick={() => props.onTest('mic')}>
              {props.testPending === 'mic' ? texts.testing : texts.testMic}
            </button>
            <span
              className={`dot mic-${props.micStatus}`}
              title={micWord}
              aria-label={texts.micStatusLabel(micWord)}
              data-testid="mic-status"
            />
          </div>
        </div>
        {text('filePrefix', texts.labels.filePrefix)}
      </div>
      <details className="advanced-options" ref={advanced}>
        <summary>{texts.advanced}</summary>
        <div className="setup-grid">
          {text('zText', texts.labels.zText)}
          <label className="field">
            <span>{texts.labels.targets}</span>
            <input readOnly value={commandTargetsText(parseHeights(form.zText))} disabled={running} />
          </label>
          {folder('archiveDir', texts.labels.archiveDir, texts.browse, props.onBrowse)}
          {folder(
            'calibrationCacheDir',
            texts.labels.calibrationCacheDir,
            texts.browseCalibration,
            props.onBrowseCalibration,
            props.calibrationOrigin
              ? texts.calibrationInUse(props.calibrationOrigin)
              : form.calibrationCacheDir.trim() === ''
                ? texts.calibrationBuiltIn
                : '',
          )}
          <label className="field">
            <span>{texts.labels.stimulusType}</span>
            <select value={form.stimulusType} disabled={running} onChange={(e) => props.onField('stimulusType', e.target.value)}>
              {texts.stimulusTypes.map((t) => (
                <option key={t.value} value={t.value}>
                  {t.label}
                </option>
              ))}
            </select>
          </label>
          {displayOrder.map((key) => ({ key, rule: fieldRule(key) })).map(({ key, rule }) => (
            <div className="field" key={key}>
              <label htmlFor={`measurement-${key}`}>{rule.label}</label>
              <input
                id={`measurement-${key}`}
                type="number"
                value={form[key]}
                min={rule.min}
                max={rule.max}
                step={steps[key] ?? (rule.integer ? '1' : 'any')}
                disabled={running}
                {...invalidProps(errors, key)}
                onChange={(e) => props.onField(key, e.target.value)}
              />
              <FieldError errors={errors} field={key} />
            </div>
          ))}
        </div>
      </details>
    </div>
  );
}
