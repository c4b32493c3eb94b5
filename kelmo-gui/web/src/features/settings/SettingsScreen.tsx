import { useMemo } from 'react';
import type { SessionUser } from '../../session/session';
import { Button } from '../../ui/Button';
import { Card, KeyValueList, Toolbar } from '../../ui/Card';
import { Checkbox } from '../../ui/Choice';
import { Field } from '../../ui/Field';
import { Notice } from '../../ui/Notice';
import { useWorkspaceActions, useWorkspaceRecords, useWorkspaceSelection } from '../../workspace/WorkspaceProvider';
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
  const ws = useWorkspaceRecords();
  const selection = useWorkspaceSelection();
  const actions = useWorkspaceActions();
  const form = usePreferencesForm(ws.preferences, actions.savePreferences);
  const profiles = ws.experimentProfiles as ExperimentProfile[] | undefined;
  const summary = useMemo(() => defaultSummary(profiles), [profiles]);
  const training = useMemo(() => ({ freqMin: summary.freqMin, freqMax: summary.freqMax }), [summary.freqMin, summary.freqMax]);
  const measurementId = selection.currentMeasurement && selection.currentMeasurement.id > 0 ? selection.currentMeasurement.id : null;
  const range = useRangePanel({
    username: user.username,
    frequencies: selection.dataset.dataset?.frequencies ?? null,
    sourceKey: sourceKeyOf(selection.dataset.sourcePath, measurementId, selection.dataset.sourceName),
    training,
    store: ws.frequencyRanges,
    setStore: actions.setFrequencyRanges,
    current: selection.currentRange,
    setCurrent: actions.setCurrentRange,
  });
  const { copy } = form;

  return (
    <div className="settings-screen">
      <Card title={texts.account} className="settings-card">
        <p>{texts.accountIntro}</p>
        <KeyValueList
          className="settings-account"
          items={[
            { key: 'username', label: texts.username, value: user.username },
            { key: 'email', label: texts.email, value: user.email ?? '' },
            { key: 'role', label: texts.role, value: user.userRole ?? '' },
            { key: 'membership', label: texts.membership, value: user.userMembership ?? '' },
          ]}
        />
      </Card>
      <Card title={texts.appearance} className="settings-card">
        <p>{texts.appearanceIntro}</p>
        <Toolbar className="k-segmented">
          {(['light', 'dark'] as const).map((name) => (
            <Button key={name} className={theme === name ? 'is-active' : undefined} aria-pressed={theme === name} onClick={() => onSetTheme(name)}>
              {name === 'light' ? texts.light : texts.dark}
            </Button>
          ))}
        </Toolbar>
      </Card>
      <Card title={texts.executionDefaults} className="settings-card" testId="preferences-card">
        <p>{texts.executionIntro}</p>
        <div className="settings-fields">
          <Field label={texts.trainingEpochs}>
            {(control) => <NumberField {...control} min={1} step={100} value={copy.trainingEpochs} onValue={(v) => form.edit({ trainingEpochs: v })} />}
          </Field>
          <Field label={texts.learningRate}>
            {(control) => (
              <NumberField
                {...control}
                min={0.0001}
                max={0.005}
                step={0.0001}
                value={copy.learningRate}
                onValue={(v) => form.edit({ learningRate: v })}
              />
            )}
          </Field>
        </div>
        <Checkbox label={texts.showReference} checked={copy.showReference} onChecked={(on) => form.edit({ showReference: on })} />
        <p className="muted" data-testid="default-summary">
          {texts.summary(summary.optimizer, summary.count)}
        </p>
        <Toolbar>
          <Button variant="primary" busy={form.saving} busyLabel={texts.saving} onClick={form.save}>
            {texts.saveDefaults}
          </Button>
          {form.status && (
            <Notice danger={form.status.failed} role="status" testId="preferences-status">
              {form.status.text}
            </Notice>
          )}
        </Toolbar>
      </Card>
      <RangeCard range={range} training={training} />
      {mayRunExperiments(user.userRole) && <ProfilesCard isMobile={isMobile} />}
    </div>
  );
}
