import { useState } from 'react';
import { DevicesTab } from './DevicesTab';
import { SystemTab } from './SystemTab';
import { texts } from './texts';
import { UsersTab } from './UsersTab';
import { Card } from '../../ui/Card';
import { Tabs } from '../../ui/Tabs';

type SubTab = keyof typeof texts.tabs;

// The administration tab: devices and their calibrations, users and their access, and the compatibility
// values the service reports.
export function AdminConsole({ selfUsername }: { selfUsername: string }) {
  const [tab, setTab] = useState<SubTab>('devices');
  return (
    <div className="admin-console">
      <Card title={texts.title} headingLevel={2}>
        <p>{texts.intro}</p>
        <Tabs ids={Object.keys(texts.tabs) as SubTab[]} current={tab} labelOf={(id) => texts.tabs[id]} onChoose={setTab} className="editor-tabs" />
      </Card>
      {tab === 'devices' && <DevicesTab />}
      {tab === 'users' && <UsersTab selfUsername={selfUsername} />}
      {tab === 'system' && <SystemTab />}
    </div>
  );
}
