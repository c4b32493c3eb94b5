import { errorText } from '../../cloud/errors';
import { clientVersion } from '../../cloud/version';
import { useCapabilitiesQuery } from '../../cloud/useCapabilities';
import { useSession } from '../../session/useSession';
import { formatDate } from '../../ui/format';
import { Notice } from '../../ui/Notice';
import { systemValues, type Capabilities } from './rules';
import { texts } from './texts';
import { useCompatibility } from './useCompatibility';

export function SystemTab() {
  const capabilities = useCapabilitiesQuery(useSession().token);
  const diagnostics = useCompatibility();
  const rows = systemValues(clientVersion, capabilities.data as Capabilities | undefined, capabilities.isLoading, diagnostics);
  return (
    <section className="card" data-testid="admin-system">
      <h3>{texts.system}</h3>
      <p>{texts.systemIntro}</p>
      {capabilities.error && (
        <Notice danger testId="capabilities-error">
          {texts.capabilitiesFailed}
          {errorText(capabilities.error)}
        </Notice>
      )}
      <dl className="admin-values">
        {rows.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {diagnostics?.warning ? (
        <Notice danger>
          {texts.compatibilityWarning}
          {diagnostics.warning}
        </Notice>
      ) : (
        <p className="muted">{texts.noWarning}</p>
      )}
      {diagnostics && <p className="muted">{texts.lastChecked(diagnostics.path, formatDate(diagnostics.observedAt))}</p>}
    </section>
  );
}
