import { useCallback, useRef, useState } from 'react';
import { measurementCommands } from '../../native/measurement';
import type { ActivityLog } from './useActivityLog';
import { failureText, texts } from './texts';

export type MicStatus = 'idle' | 'testing' | 'ok' | 'fail';

// The speaker and microphone tests, one at a time: the flag is set before the call goes out.
export function useAudioTests(profile: string, output: string, log: ActivityLog) {
  const [pending, setPending] = useState<'speaker' | 'mic' | null>(null);
  const [micStatus, setMicStatus] = useState<MicStatus>('idle');
  const busy = useRef(false);
  const outputName = output === '' ? null : output;
  const { message, native } = log;

  const run = useCallback(
    async (which: 'speaker' | 'mic') => {
      if (busy.current) return;
      busy.current = true;
      setPending(which);
      try {
        if (which === 'speaker') {
          message(texts.testingSpeaker);
          try {
            const report = await measurementCommands.testSpeaker(profile, outputName);
            message(report.success ? texts.speakerDone : texts.speakerFailed);
            native(report.log ?? []);
          } catch (error) {
            message(texts.speakerError(failureText(error)));
          }
        } else {
          setMicStatus('testing');
          message(texts.testingMics(profile === '4x4_18mic' ? 16 : 10));
          try {
            const report = await measurementCommands.testMicrophones(profile, outputName);
            message(report.success ? texts.micDone : texts.micFailed);
            setMicStatus(report.success ? 'ok' : 'fail');
            native(report.log ?? []);
          } catch (error) {
            setMicStatus('fail');
            message(texts.micError(failureText(error)));
          }
        }
      } finally {
        busy.current = false;
        setPending(null);
      }
    },
    [profile, outputName, message, native],
  );

  return { pending, micStatus, setMicStatus, run };
}
