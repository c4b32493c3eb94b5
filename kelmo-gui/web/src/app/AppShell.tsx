import { lazy, Suspense, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { SessionUser } from '../session/session';
import { visibleTabs, type TabId } from './tabs';
import { texts } from './texts';
import { useTabKeys } from './useTabKeys';
import { useWindowState } from './useWindowState';
import type { ViewSettings } from './viewSettings';
import { AdminConsole } from '../features/admin/AdminConsole';
import { MeasurementTab } from '../features/measurement/MeasurementTab';
import { ProjectsScreen } from '../features/projects/ProjectsScreen';
import { SettingsScreen } from '../features/settings/SettingsScreen';
import { TrashScreen } from '../features/trash/TrashScreen';
import { InternalDragProvider } from '../ui/internalDrag';
import { SidebarResizeHandle } from '../ui/SidebarResizeHandle';
import { Tabs } from '../ui/Tabs';
import { Button } from '../ui/Button';
import { AnalysisTab } from '../features/analysis/AnalysisTab';
import { WorkspaceBubble } from './WorkspaceBubble';
import { WorkspaceMeasurementChooser } from './WorkspaceMeasurementChooser';
import { WorkspaceOrganizer } from './WorkspaceOrganizer';
import { WorkspaceProvider, useWorkspaceActions, useWorkspaceRecords } from '../workspace/WorkspaceProvider';
import { MeasurementPool } from '../features/pool/MeasurementPool';
import { usePoolHandoff } from './usePoolHandoff';
import { entrySyncState } from '../workspace/sync/syncState';
import { useAutoAnalysis, type AutoAnalysisInput } from './useAutoAnalysis';

export interface AppShellProps {
  user: SessionUser;
  view: ViewSettings;
  onToggleTheme: () => void;
  onSetTheme: (theme: ViewSettings['theme']) => void;
  onAutoAnalysis: (on: boolean) => void;
  onAutoAnalysisProject: (projectId: number | null) => void;
  onLogOut: () => void;
  // Shown in the measurement tab (a required update that blocks new measurements).
  measurementBlock: string | null;
  // Data the tests read from the shell: the local pool's revision and whether a sync status is known.
  poolRevision: number;
  syncKnown: boolean;
  children?: ReactNode;
}

// The results area brings the chart library: it loads with the first visit of the analysis tab.
const ResultsPanel = lazy(() => import('../features/results/ResultsPanel').then((m) => ({ default: m.ResultsPanel })));

// The signed-in workspace: header, tabs (arrow keys move between them), the tab panels, and on narrow
// windows a tab bar at the bottom. It starts on the measurement tab with each sign-in.
export function AppShell(props: AppShellProps) {
  const { user, view } = props;
  const [tab, setTab] = useState<TabId>('measurement');
  // The measurement panel stays mounted once shown, so a run keeps its state while another tab is open.
  const [measurementShown, setMeasurementShown] = useState(true);
  const { online, mobile } = useWindowState();
  const isAdmin = user.userRole === 'ADMIN';
  const tabs = useMemo(() => visibleTabs(isAdmin), [isAdmin]);
  useTabKeys(tabs, setTab);
  useEffect(() => {
    if (tab === 'admin' && !isAdmin) setTab('settings');
  }, [tab, isAdmin]);
  useEffect(() => {
    if (tab === 'measurement') setMeasurementShown(true);
  }, [tab]);

  // The sidebar of the measurement and analysis tabs; narrow windows choose the measurement in a sheet instead.
  const rail = (id: 'measurement' | 'analysis') =>
    mobile ? (
      <WorkspaceMeasurementChooser tab={id} />
    ) : (
      <>
        <WorkspaceOrganizer tab={id} />
        <SidebarResizeHandle />
      </>
    );

  const tabRow = (className: string, label?: string) => (
    <Tabs ids={tabs} current={tab} labelOf={(id) => texts.tabs[id]} onChoose={setTab} className={className} label={label} />
  );

  return (
    <WorkspaceProvider tab={tab} showTab={(id) => tabs.includes(id as TabId) && setTab(id as TabId)}>
      <InternalDragProvider>
      <div
        className={`app-shell${mobile ? ' is-mobile-shell' : ''}`}
        data-online={online ? 'yes' : 'no'}
        data-pool-revision={props.poolRevision}
        data-sync={props.syncKnown ? 'known' : 'none'}
      >
        <header className="topbar">
          <strong className="brand">KELMO</strong>
          {!mobile && tabRow('workspace-tabs')}
          <div className="topbar-actions">
            <Button variant="quiet" onClick={props.onToggleTheme}>
              {view.theme === 'dark' ? texts.lightMode : texts.darkMode}
            </Button>
            <span className="pill" data-testid="user-pill">
              {user.username}
              {!mobile && user.userRole ? ` · ${user.userRole}` : ''}
            </span>
            <Button onClick={props.onLogOut}>{texts.logOut}</Button>
          </div>
        </header>
        <main className="workspace-grid">
          {measurementShown && (
            <section data-tab="measurement" hidden={tab !== 'measurement'} className="tab-panel">
              <MeasurementWithPool
                organizerSidebar={rail('measurement')}
                username={user.username}
                measurementBlock={props.measurementBlock}
                showInspection={view.inspection}
                autoAnalysis={{ view, online, onAutoAnalysis: props.onAutoAnalysis, onAutoAnalysisProject: props.onAutoAnalysisProject }}
              />
            </section>
          )}
          {tab === 'projects' && (
            <section data-tab={tab} className="tab-panel">
              <ProjectsScreen isMobile={mobile} />
            </section>
          )}
          {tab === 'analysis' && (
            <section data-tab={tab} className="tab-panel">
              <AnalysisTab
                mobile={mobile}
                sidebar={mobile ? rail('analysis') : <div className="side-rail">{rail('analysis')}</div>}
                results={
                  <Suspense fallback={null}>
                    <ResultsPanel theme={view.theme} mobile={mobile} />
                  </Suspense>
                }
              />
            </section>
          )}
          {tab === 'trash' && (
            <section data-tab={tab} className="tab-panel">
              <TrashScreen />
            </section>
          )}
          {tab === 'settings' && (
            <section data-tab={tab} className="tab-panel">
              <SettingsScreen user={user} theme={view.theme} onSetTheme={props.onSetTheme} isMobile={mobile} />
            </section>
          )}
          {tab === 'admin' && isAdmin && (
            <section data-tab={tab} className="tab-panel">
              <AdminConsole selfUsername={user.username} />
            </section>
          )}
          {props.children}
        </main>
        <WorkspaceBubble mobile={mobile} />
        {mobile && tabRow('mobile-tabbar', texts.primary)}
      </div>
      </InternalDragProvider>
    </WorkspaceProvider>
  );
}

// The measurement tab's pool panel with what a batch hands it, and the tab's activity log.
// The measurement tab with the local pool under its setup card: a finished batch's records and inspection
// files go to the pool, and the pool's lines to the tab's activity log.
function MeasurementWithPool(props: {
  organizerSidebar: ReactNode;
  username: string;
  measurementBlock: string | null;
  showInspection: boolean;
  autoAnalysis: AutoAnalysisInput;
}) {
  const ws = useWorkspaceRecords();
  const actions = useWorkspaceActions();
  const handoff = usePoolHandoff();
  const auto = useAutoAnalysis(props.autoAnalysis, ws, actions);
  return (
    <MeasurementTab
      {...auto.props}
      organizerSidebar={props.organizerSidebar}
      ownerUsername={props.username}
      measurementBlockedReason={props.measurementBlock}
      onInspectionFiles={handoff.rememberInspectionFiles}
      onBatchRecords={(records) => {
        handoff.onBatchRecords(records);
        auto.onPoolEntriesReady(records);
      }}
      onBatchReport={handoff.onBatchReport}
      poolPanel={(log) => (
        <MeasurementPool
          username={props.username}
          onLog={log}
          batchRecords={handoff.batchRecords}
          inspectionFiles={handoff.inspectionFiles}
          onForgetInspectionFiles={handoff.forgetInspectionFiles}
          lastReport={handoff.lastReport}
          assignmentNotice={ws.notices.text.workspace}
          showInspection={props.showInspection}
          projects={ws.projects ?? []}
          onQueueForProject={actions.queueLocalPaths}
          syncStateOf={(record) => entrySyncState(record, ws.syncFailures)}
        />
      )}
    />
  );
}
