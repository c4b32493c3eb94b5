import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { lazy, Suspense, useEffect } from 'react';
import { useCapabilities } from '../cloud/useCapabilities';
import { UpdatePrompt } from '../features/update/UpdatePrompt';
import { useDesktopUpdates } from '../features/update/useDesktopUpdates';
import { isDesktopShell } from '../native/bridge';
import { useNativeEvent } from '../native/useNativeEvent';
import { SessionProvider } from '../session/SessionProvider';
import { SignInView } from '../session/SignInView';
import { useSession } from '../session/useSession';
import { useSignInFields } from '../session/useSignInFields';
import { useJobStream } from '../workspace/useJobStream';
import { useDesktopEvents } from './useDesktopEvents';
import { useViewSettings } from './useViewSettings';

const queryClient = new QueryClient();

// The workspace is most of the interface's code, and none of it runs before sign-in: it comes in a chunk of
// its own, fetched and parsed once the form is on screen (or at once for a stored session), so the form
// waits only for its own code and for what lives as long as the page.
const loadWorkspace = () => import('./AppShell');
const AppShell = lazy(() => loadWorkspace().then((m) => ({ default: m.AppShell })));

// While the page is otherwise idle after the form's first paint, so signing in finds the workspace loaded.
function useWorkspaceLoadedBeside() {
  useEffect(() => {
    const load = () => void loadWorkspace();
    if (typeof window.requestIdleCallback !== 'function') {
      const timer = window.setTimeout(load, 0);
      return () => window.clearTimeout(timer);
    }
    const handle = window.requestIdleCallback(load);
    return () => window.cancelIdleCallback(handle);
  }, []);
}

export function App() {
  return (
    <QueryClientProvider client={queryClient}>
      <SessionProvider>
        <AppRoot />
      </SessionProvider>
    </QueryClientProvider>
  );
}

// What lives as long as the page: the view settings, desktop updates and the job event stream; below it the
// sign-in screen or the workspace.
function AppRoot() {
  const session = useSession();
  const { token, user } = session;
  const fields = useSignInFields();
  const { view, toggleTheme, setTheme, setAutoAnalysis, setAutoAnalysisProject } = useViewSettings();
  const capabilities = useCapabilities(token);
  const updates = useDesktopUpdates(token, capabilities);
  const signedIn = Boolean(token && user);
  const desktop = useDesktopEvents(signedIn);
  useWorkspaceLoadedBeside();
  useJobStream(token);
  useNativeEvent<string>('kelmo-update-command', isDesktopShell(), 'update menu listener failed', (payload) => {
    if (payload === 'check') void updates.check(true);
  });

  const logOut = () => {
    desktop.reset();
    updates.reset();
    void session.logOut();
  };

  // The form shows at once, while the stored session is still being read: a session found there replaces it.
  if (!token || !user) {
    return (
      <>
        <SignInView fields={fields} />
        <UpdatePrompt updates={updates} />
      </>
    );
  }
  return (
    <Suspense fallback={null}>
      <AppShell
        key={session.generation}
        user={user}
        view={view}
        onToggleTheme={toggleTheme}
        onSetTheme={setTheme}
        onAutoAnalysis={setAutoAnalysis}
        onAutoAnalysisProject={setAutoAnalysisProject}
        onLogOut={logOut}
        measurementBlock={updates.blockText}
        poolRevision={desktop.poolRevision}
        syncKnown={desktop.syncStatus !== null}
      >
        <UpdatePrompt updates={updates} />
      </AppShell>
    </Suspense>
  );
}
