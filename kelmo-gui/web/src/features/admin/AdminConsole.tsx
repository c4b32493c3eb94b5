import { useState } from 'react';
import { DevicesTab } from './DevicesTab';
import { SystemTab } from './SystemTab';
import { texts } from './texts';
import { UsersTab } from './UsersTab';

type SubTab = keyof typeof texts.tabs;

// The administration tab: devices and their calibrations, users and their access, and the compatibility
// values the service reports.
export function AdminConsole({ selfUsername }: { selfUsername: string }) {
  const [tab, setTab] = useState<SubTab>('devices');
  return (
    <div className="admin-console">
      <div className="card">
        <h2>{texts.title}</h2>
        <p>{texts.intro}</p>
        <div className="editor-tabs">
          {(Object.keys(texts.tabs) as SubTab[]).map((id) => (
            <button key={id} type="button" className={id === tab ? 'is-active' : undefined} aria-pressed={id === tab} onClick={() => setTab(id)}>
              {texts.tabs[id]}
            </button>
          ))}
        </div>
      </div>
      {tab === 'devices' && <DevicesTab />}
      {tab === 'users' && <UsersTab selfUsername={selfUsername} />}
      {tab === 'system' && <SystemTab />}
    </div>
  );
}
