import { useMemo } from 'react';
import type { SessionUser } from '../../session/session';
import { useWorkspace } from '../../workspace/WorkspaceProvider';
import { NumberField } from './NumberField';
import { defaultSummary, mayRunExperiments, type ExperimentProfile } from './profiles';
import { ProfilesCard } from './ProfilesCard';
import { sourceKeyOf } from './range';
import { RangeCard } from './RangeCard';
import { texts } from './texts';
import { usePreferencesForm } from './usePreferencesForm';
import { useRangePanel } from './useRangePanel';

export interface SettingsScreenProps {
  user: SessionUser;
  theme: 'light' | 'dark';
  onSetTheme: (theme: 'light' | 'dark') => void;
  isMobile: boolean;
}

// The settings tab: the account, the theme, the analysis preferences, the frequency range of standard runs
// and, for those who run experiments, the experiment profiles.
export function SettingsScreen({ user, theme, onSetTheme, isMobile }: SettingsScreenProps) {
  const ws = useWorkspace();
  const form = usePreferencesForm(ws.preferences, ws.savePreferences);
  const profiles = ws.experimentProfiles as ExperimentProfile[] | undefined;
  const summary = useMemo(() => defaultSummary(profiles), [profiles]);
  const training = useMemo(() => ({ freqMin: summary.freqMin, freqMax: summary.freqMax }), [summary.freqMin, summary.freqMax]);
  const measurementId = ws.currentMeasurement && ws.currentMeasurement.id > 0 ? ws.currentMeasurement.id : null;
  const range = useRangePanel({
    username: user.username,
    frequencies: ws.dataset.dataset?.frequencies ?? null,
    sourceKey: sourceKeyOf(ws.dataset.sourcePath, measurementId, ws.dataset.sourceName),
    training,
    store: ws.frequencyRanges,
    setStore: ws.setFrequencyRanges,
    current: ws.currentRange,
    setCurrent: ws.setCurrentRange,
  });
  const { copy } = form;

  return (
    <div className="settings-screen">
      <section className="card settings-card">
        <h3>{texts.account}</h3>
        <p>{texts.accountIntro}</p>
        <dl className="settings-account">
          <dt>{texts.username}</dt>
          <dd>{user.username}</dd>
          <dt>{texts.email}</dt>
          <dd>{user.email ?? ''}</dd>
          <dt>{texts.role}</dt>
          <dd>{user.userRole ?? ''}</dd>
          <dt>{texts.membership}</dt>
          <dd>{user.userMembership ?? ''}</dd>
        </dl>
      </section>
      <section className="card settings-card">
        <h3>{texts.appearance}</h3>
        <p>{texts.appearanceIntro}</p>
        <div className="editor-actions">
          {(['light', 'dark'] as const).map((name) => (
            <button
              key={name}
              type="button"
              className={theme === name ? 'is-active' : undefined}
              aria-pressed={theme === name}
              onClick={() => onSetTheme(name)}
            >
              {name === 'light' ? texts.light : texts.dark}
            </button>
          ))}
        </div>
      </section>
      <section className="card settings-card" data-testid="preferences-card">
        <h3>{texts.executionDefaults}</h3>
        <p>{texts.executionIntro}</p>
        <label>
          {texts.trainingEpochs}
          <NumberField min={1} step={100} value={copy.trainingEpochs} onValue={(v) => form.edit({ trainingEpochs: v })} />
        </label>
        <label>
          {texts.learningRate}
          <NumberField
            min={0.0001}
            max={0.005}
            step={0.0001}
            value={copy.learningRate}
            onValue={(v) => form.edit({ learningRate: v })}
          />
        </label>
        <label className="checkbox">
          <input
            type="checkbox"
            checked={copy.showReference}
            onChange={(e) => form.edit({ showReference: e.target.checked })}
          />
          {texts.showReference}
        </label>
        <p className="muted" data-testid="default-summary">
          {texts.summary(summary.optimizer, summary.count)}
        </p>
        <div className="editor-actions">
          <button type="button" className="primary" disabled={form.saving} onClick={form.save}>
            {form.saving ? texts.saving : texts.saveDefaults}
          </button>
          {form.status && (
            <span className={form.status.failed ? 'notice is-danger' : 'notice'} role="status" data-testid="preferences-status">
              {form.status.text}
            </span>
          )}
        </div>
      </section>
      <RangeCard range={range} training={training} />
      {mayRunExperiments(user.userRole) && <ProfilesCard isMobile={isMobile} />}
    </div>
  );
}
