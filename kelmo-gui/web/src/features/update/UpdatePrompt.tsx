import { promptButtons, promptTitle } from './update';
import { Button } from '../../ui/Button';
import { Card, Toolbar } from '../../ui/Card';
import { Notice } from '../../ui/Notice';
import type { DesktopUpdates } from './useDesktopUpdates';
import { texts } from './texts';

export function UpdatePrompt({ updates }: { updates: DesktopUpdates }) {
  if (!updates.visible) return null;
  const { state } = updates;
  const buttons = promptButtons(state);
  const percent = state.downloadProgress === null ? null : Math.round(state.downloadProgress * 100);
  return (
    <Card
      role="status"
      aria-label="desktopUpdatePrompt"
      testId="desktopUpdatePrompt"
      className={`update-prompt${state.status === 'forced' ? ' is-forced' : ''}`}
      title={promptTitle(state, texts)}
    >
      {state.notes && <p className="update-notes">{state.notes}</p>}
      {state.error && (
        <Notice danger testId="desktopUpdateError">
          {state.error}
        </Notice>
      )}
      {state.status === 'downloading' && (
        <progress aria-label={texts.progressLabel} max={100} value={percent ?? undefined} />
      )}
      <Toolbar className="update-actions">
        {buttons.install && (
          <Button variant="primary" onClick={() => void updates.install()}>
            {texts.install}
          </Button>
        )}
        {buttons.checkAgain && <Button onClick={() => void updates.check(true)}>{texts.checkAgain}</Button>}
        {buttons.dismiss && <Button onClick={updates.dismiss}>{texts.dismiss}</Button>}
      </Toolbar>
    </Card>
  );
}
