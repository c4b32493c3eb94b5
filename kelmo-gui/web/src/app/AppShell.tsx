import { lazy, Suspense, useEffect, useMemo, useState, type ReactNode } from 'react';
import type { SessionUser } from '../session/session';
import { Notice } from '../ui/Notice';
import { visibleTabs, type TabId } from './tabs';
import { texts } from './texts';
import { useTabKeys } from './useTabKeys';
import { useWindowState } from './useWindowState';
import type { ViewSettings } from './viewSettings';
import { ProjectsScreen } from '../features/projects/ProjectsScreen';
import { InternalDragProvider } from '../ui/internalDrag';
import { SidebarResizeHandle } from '../ui/SidebarResizeHandle';
import { WorkspaceOrganizer } from './WorkspaceOrganizer';
import { WorkspaceProvider } from '../workspace/WorkspaceProvider';

export interface AppShellProps {
  user: SessionUser;
  view: ViewSettings;
  onToggleTheme: () => void;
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

  const tabButtons = tabs.map((id) => (
    <button
      key={id}
      type="button"
      className={id === tab ? 'is-active' : undefined}
      aria-pressed={id === tab}
      onClick={() => setTab(id)}
    >
      {texts.tabs[id]}
    </button>
  ));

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
          {!mobile && <nav className="workspace-tabs">{tabButtons}</nav>}
          <div className="topbar-actions">
            <button type="button" onClick={props.onToggleTheme}>
              {view.theme === 'dark' ? texts.lightMode : texts.darkMode}
            </button>
            <span className="pill" data-testid="user-pill">
              {user.username}
              {!mobile && user.userRole ? ` · ${user.userRole}` : ''}
            </span>
            <button type="button" onClick={props.onLogOut}>
              {texts.logOut}
            </button>
          </div>
        </header>
        <main className="workspace-grid">
          {measurementShown && (
            <section data-tab="measurement" hidden={tab !== 'measurement'} className="tab-panel">
              <div className="tab-with-rail">
                <div className="side-rail">
                  <WorkspaceOrganizer tab="measurement" />
                  <SidebarResizeHandle />
                </div>
                <div>
                  <h2>{texts.tabs.measurement}</h2>
                  <p>{texts.placeholder}</p>
                </div>
              </div>
              {props.measurementBlock && (
                <Notice danger testId="measurement-block">
                  {props.measurementBlock}
                </Notice>
              )}
            </section>
          )}
          {tab === 'projects' && (
            <section data-tab={tab} className="tab-panel">
              <ProjectsScreen isMobile={mobile} />
            </section>
          )}
          {tab === 'analysis' && (
            <section data-tab={tab} className="tab-panel tab-with-rail">
              <div className="side-rail">
                <WorkspaceOrganizer tab="analysis" />
                <SidebarResizeHandle />
              </div>
              <div>
                <h2>{texts.tabs.analysis}</h2>
                <Suspense fallback={null}>
                  <ResultsPanel theme={view.theme} />
                </Suspense>
              </div>
            </section>
          )}
          {tab !== 'measurement' && tab !== 'projects' && tab !== 'analysis' && (
            <section data-tab={tab} className="tab-panel">
              <h2>{texts.tabs[tab]}</h2>
              <p>{texts.placeholder}</p>
            </section>
          )}
          {props.children}
        </main>
        {mobile && (
          <nav className="mobile-tabbar" aria-label={texts.primary}>
            {tabButtons}
          </nav>
        )}
      </div>
      </InternalDragProvider>
    </WorkspaceProvider>
  );
}
