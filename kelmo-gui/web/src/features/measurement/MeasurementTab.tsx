import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { measurementCommands } from '../../native/measurement';
import { isDesktopShell } from '../../native/bridge';
import { useNativeEvent } from '../../native/useNativeEvent';
import { Button } from '../../ui/Button';
import { Card, Toolbar } from '../../ui/Card';
import { Notice } from '../../ui/Notice';
import { ActivityLogView } from './ActivityLogView';
import { AutoAnalysisControls, type AutoAnalysisProps } from './AutoAnalysisControls';
import { calibrationOrigin, offeredOutputs, scanAgeText, setupStatus, summaryTone, summaryWords, isDeviceName } from './hardware';
import { PoolNotices } from './PoolNotices';
import { ProgressView } from './ProgressView';
import { ReadinessStrip } from './ReadinessStrip';
import { SetupForm } from './SetupForm';
import { failureText, texts } from './texts';
import { useActivityLog } from './useActivityLog';
import { useAudioTests } from './useAudioTests';
import { useBatch, type BatchHandoff } from './useBatch';
import { useHardware } from './useHardware';
import { useProfileForm } from './useProfileForm';

export interface MeasurementTabProps extends BatchHandoff, AutoAnalysisProps {
  // The project organizer, shown in the tab's sidebar.
  organizerSidebar: ReactNode;
  // The local pool panel with its inspection viewer, shown under the setup card; its lines go to the tab's
  // activity log.
  poolPanel?: (log: (text: string) => void) => ReactNode;
  // A text that forbids starting a batch (a required update waits), else null.
  measurementBlockedReason: string | null;
  // The native store changed the local pool: the pool is to be read again.
  onLocalPoolChanged?: () => void;
}

// The operator's screen for one measurement batch: readiness, the batch options, the audio tests, start and
// stop with progress, and the hand-over of a finished batch's results to the local pool. It is mounted once
// and then only hidden, so its listeners, form and log survive tab changes.
export function MeasurementTab(props: MeasurementTabProps) {
  const log = useActivityLog();
  const { message } = log;
  const profileForm = useProfileForm(message);
  const { profiles, selected, summary, form, setField } = profileForm;
  // The running flag is held here: the hardware view needs it, and the batch that sets it needs the output
  // the hardware view chooses.
  const [running, setRunning] = useState(false);
  const hardware = useHardware({
    profiles,
    selected,
    summary,
    serialSuffix: form.serialSuffix,
    calibrationCacheDir: form.calibrationCacheDir,
    running,
    log: message,
  });
  const batch = useBatch({
    ...props,
    blockedReason: props.measurementBlockedReason,
    profile: selected,
    form,
    output: hardware.output,
    log,
    setRunning,
  });
  const tests = useAudioTests(selected, hardware.output, log);
  const { setMicStatus } = tests;
  useNativeEvent<unknown>('local-measurements-changed', isDesktopShell(), 'local pool listener failed', () =>
    props.onLocalPoolChanged?.(),
  );

  useEffect(() => setMicStatus('idle'), [selected, hardware.output, setMicStatus]);

  const browse = useCallback(
    async (key: 'archiveDir' | 'calibrationCacheDir') => {
      try {
        const chosen = await measurementCommands.chooseOutputFolder(form[key]);
        if (chosen === null || chosen === undefined) return;
        setField(key, chosen);
        message(key === 'archiveDir' ? texts.folderSelected(chosen) : texts.calibrationFolderSelected(chosen));
      } catch (error) {
        message(texts.folderFailed(failureText(error)));
      }
    },
    [form, setField, message],
  );

  const { ready, checking } = hardware;
  const recommended = isDeviceName(hardware.snapshot?.recommendedOutput) ? hardware.snapshot!.recommendedOutput : '';
  const startDisabled = running || !summary || Boolean(props.measurementBlockedReason);

  return (
    <div className="tab-with-rail measurement-tab">
      <div className="side-rail">
        {props.organizerSidebar}
      </div>
      <div className="measurement-main">
        <ReadinessStrip
          readiness={ready}
          tone={summaryTone(ready, checking)}
          words={summaryWords(ready, running)}
          age={scanAgeText(hardware.updatedAtMs, checking, hardware.nowMs)}
          checking={checking}
          refreshDisabled={running || profileForm.scanningCases}
          onRefresh={() => void hardware.refresh()}
        />
        <Card
          className="measurement-setup"
          aria-label={texts.setupTitle}
          title={texts.setupTitle}
          meta={
            <span className="chip" data-testid="setup-status">
              {setupStatus(ready, running, checking)}
            </span>
          }
        >
          <SetupForm
            profiles={profiles}
            selected={selected}
            summary={summary}
            form={form}
            running={running}
            offered={offeredOutputs(hardware.snapshot)}
            recommended={recommended}
            choice={hardware.playback.choice}
            testPending={tests.pending}
            micStatus={tests.micStatus}
            onProfile={profileForm.chooseProfile}
            onField={setField}
            onOutput={hardware.pickOutput}
            onTest={(which) => void tests.run(which)}
            onBrowse={() => void browse('archiveDir')}
            errors={batch.errors}
            calibrationOrigin={calibrationOrigin(hardware.snapshot?.calibration)}
            onBrowseCalibration={() => void browse('calibrationCacheDir')}
          />
          <p
            className={`batch-status${batch.status ? ` tone-${batch.status.tone}` : ''}`}
            role="status"
            data-testid="batch-status"
          >
            {batch.status?.text ?? ''}
          </p>
          <Toolbar className="batch-actions">
            <Button variant="primary" busy={running} busyLabel={texts.starting} disabled={startDisabled} onClick={() => void batch.start()}>
              {texts.start}
            </Button>
            {running && <Button onClick={() => void batch.stop()}>{texts.stop}</Button>}
          </Toolbar>
          <AutoAnalysisControls {...props} running={running} />
          {props.measurementBlockedReason && (
            <Notice danger testId="measurement-block">
              {props.measurementBlockedReason}
            </Notice>
          )}
          {(running || batch.progress) && <ProgressView progress={batch.progress} />}
        </Card>
        <PoolNotices />
        {props.poolPanel?.(log.message)}
        <ActivityLogView lines={log.lines} />
      </div>
    </div>
  );
}
