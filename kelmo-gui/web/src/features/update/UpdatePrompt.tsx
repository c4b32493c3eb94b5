import { promptButtons, promptTitle } from './update';
import { Notice } from '../../ui/Notice';
import type { DesktopUpdates } from './useDesktopUpdates';
import { texts } from './texts';

export function UpdatePrompt({ updates }: { updates: DesktopUpdates }) {
  if (!updates.visible) return null;
  const { state } = updates;
  const buttons = promptButtons(state);
  const percent = state.downloadProgress === null ? null : Math.round(state.downloadProgress * 100);
  return (
    <section
      role="status"
      aria-label="desktopUpdatePrompt"
      data-testid="desktopUpdatePrompt"
      className={`update-prompt${state.status === 'forced' ? ' is-forced' : ''}`}
    >
      <h3>{promptTitle(state, texts)}</h3>
      {state.notes && <p className="update-notes">{state.notes}</p>}
      {state.error && (
        <Notice danger testId="desktopUpdateError">
          {state.error}
        </Notice>
      )}
      {state.status === 'downloading' && (
        <progress aria-label={texts.progressLabel} max={100} value={percent ?? undefined} />
      )}
      <div className="update-actions">
        {buttons.install && (
          <button type="button" className="primary" onClick={() => void updates.install()}>
            {texts.install}
          </button>
        )}
        {buttons.checkAgain && (
          <button type="button" onClick={() => void updates.check(true)}>
            {texts.checkAgain}
          </button>
        )}
        {buttons.dismiss && (
          <button type="button" onClick={updates.dismiss}>
            {texts.dismiss}
          </button>
        )}
      </div>
    </section>
  );
}
