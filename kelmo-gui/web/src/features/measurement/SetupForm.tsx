import { useEffect, useRef } from 'react';
import type { ProfileSummary } from '../../native/records.generated';
import { Button } from '../../ui/Button';
import { Field } from '../../ui/Field';
import { commandTargetsText, numericFields, parseHeights, type FieldErrors, type MeasurementForm, type NumericKey } from './form';
import { texts } from './texts';
import type { MicStatus } from './useAudioTests';
import { Select } from '../../ui/Select';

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

// The message of a refused start, shown under its field.
function errorOf(errors: FieldErrors, key: keyof MeasurementForm) {
  const text = errors[key];
  return text ? <span data-testid={`field-error-${key}`}>{text}</span> : undefined;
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
  // The label points at the control by its id, so the control's name is the label's words alone.
  const text = (key: 'filePrefix' | 'zText', label: string) => (
    <Field label={label} nested={false} error={errorOf(errors, key)}>
      {(control) => <input {...control} value={form[key]} disabled={running} onChange={(e) => props.onField(key, e.target.value)} />}
    </Field>
  );
  // A folder typed or chosen with the folder picker, with an optional hint under it.
  const folder = (key: 'archiveDir' | 'calibrationCacheDir', label: string, browse: string, onBrowse: () => void, hint?: string) => (
    <Field label={label} nested={false} hint={hint ? <span data-testid={`${key}-hint`}>{hint}</span> : undefined}>
      {(control) => (
        <span className="field-row">
          <input {...control} value={form[key]} disabled={running} onChange={(e) => props.onField(key, e.target.value)} />
          <Button disabled={running} onClick={onBrowse}>
            {browse}
          </Button>
        </span>
      )}
    </Field>
  );
  const micWord = texts.micStatus[props.micStatus];
  return (
    <div className="setup-form">
      <div className="setup-grid">
        <Field label={texts.labels.profile}>
          {(control) => (
            <Select {...control} value={props.selected} disabled={running} onChange={(e) => props.onProfile(e.target.value)}>
              {props.profiles.map((p) => (
                <option key={p.name} value={p.name}>
                  {p.label}
                </option>
              ))}
            </Select>
          )}
        </Field>
        <Field label={texts.labels.serialSuffix}>
          {(control) => (
            <Select {...control} value={form.serialSuffix} disabled={running} onChange={(e) => props.onField('serialSuffix', e.target.value)}>
              {(props.summary?.serialSuffixes ?? []).map((s) => (
                <option key={s} value={s}>
                  {s}
                </option>
              ))}
            </Select>
          )}
        </Field>
        {/* The test buttons and the microphone light stand beside the select, outside its label. */}
        <Field label={texts.labels.output} nested={false} className="is-wide">
          {(control) => (
            <span className="field-row">
              <Select
                {...control}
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
              </Select>
              <Button disabled={testsDisabled} onClick={() => props.onTest('speaker')}>
                {props.testPending === 'speaker' ? texts.testing : texts.testSpeaker}
              </Button>
              <Button disabled={testsDisabled} onClick={() => props.onTest('mic')}>
                {props.testPending === 'mic' ? texts.testing : texts.testMic}
              </Button>
              <span
                className={`dot mic-${props.micStatus}`}
                title={micWord}
                aria-label={texts.micStatusLabel(micWord)}
                data-testid="mic-status"
              />
            </span>
          )}
        </Field>
        {text('filePrefix', texts.labels.filePrefix)}
      </div>
      <details className="advanced-options" ref={advanced}>
        <summary>{texts.advanced}</summary>
        <div className="setup-grid">
          {text('zText', texts.labels.zText)}
          <Field label={texts.labels.targets}>
            {(control) => <input {...control} readOnly value={commandTargetsText(parseHeights(form.zText))} disabled={running} />}
          </Field>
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
          <Field label={texts.labels.stimulusType}>
            {(control) => (
              <Select {...control} value={form.stimulusType} disabled={running} onChange={(e) => props.onField('stimulusType', e.target.value)}>
                {texts.stimulusTypes.map((t) => (
                  <option key={t.value} value={t.value}>
                    {t.label}
                  </option>
                ))}
              </Select>
            )}
          </Field>
          {displayOrder.map((key) => ({ key, rule: fieldRule(key) })).map(({ key, rule }) => (
            <Field key={key} label={rule.label} nested={false} error={errorOf(errors, key)}>
              {(control) => (
                <input
                  {...control}
                  type="number"
                  value={form[key]}
                  min={rule.min}
                  max={rule.max}
                  step={steps[key] ?? (rule.integer ? '1' : 'any')}
                  disabled={running}
                  onChange={(e) => props.onField(key, e.target.value)}
                />
              )}
            </Field>
          ))}
        </div>
      </details>
    </div>
  );
}
