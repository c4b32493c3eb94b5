import type { ProfileSummary } from '../../native/records.generated';
import { commandTargetsText, numericFields, parseHeights, type MeasurementForm, type NumericKey } from './form';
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

// The batch form: the first rows in the main grid, the rest under the folded advanced options.
export function SetupForm(props: SetupFormProps) {
  const { form, running } = props;
  const testsDisabled = running || props.testPending !== null || !props.summary || props.offered.length === 0;
  const text = (key: 'filePrefix' | 'zText' | 'archiveDir', label: string) => (
    <label className="field">
      <span>{label}</span>
      <input value={form[key]} disabled={running} onChange={(e) => props.onField(key, e.target.value)} />
    </label>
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
      <details className="advanced-options">
        <summary>{texts.advanced}</summary>
        <div className="setup-grid">
          {text('zText', texts.labels.zText)}
          <label className="field">
            <span>{texts.labels.targets}</span>
            <input readOnly value={commandTargetsText(parseHeights(form.zText))} disabled={running} />
          </label>
          <div className="field">
            <label htmlFor="measurement-archive">{texts.labels.archiveDir}</label>
            <div className="field-row">
              <input
                id="measurement-archive"
                value={form.archiveDir}
                disabled={running}
                onChange={(e) => props.onField('archiveDir', e.target.value)}
              />
              <button type="button" disabled={running} onClick={props.onBrowse}>
                {texts.browse}
              </button>
            </div>
          </div>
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
            <label className="field" key={key}>
              <span>{rule.label}</span>
              <input
                type="number"
                value={form[key]}
                min={rule.min}
                max={rule.max}
                step={steps[key] ?? (rule.integer ? '1' : 'any')}
                disabled={running}
                onChange={(e) => props.onField(key, e.target.value)}
              />
            </label>
          ))}
        </div>
      </details>
    </div>
  );
}
