import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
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
import { AppShell } from './AppShell';
import { useDesktopEvents } from './useDesktopEvents';
import { useViewSettings } from './useViewSettings';

const queryClient = new QueryClient();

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
  );
}
