import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api, errorText, isDesktopShell, keepJobEventsOpen, type Capabilities } from '../../lib/api';
import { listen, type Unlisten } from '../../lib/bridge';
import { migrateSecrets, protectedStore } from '../../lib/protectedStore';
import {
  clearSession,
  forgetDevice,
  hasRefreshToken,
  isSessionRejected,
  readStoredSession,
  refreshDesktopSession,
  signIn,
  storeSession,
  type SessionDeps,
  type SessionUser,
  type SignedIn,
  type StorageMode,
} from '../../lib/session';
import { localStore, storageKeys } from '../../lib/storageKeys';
import {
  applyViewCommand,
  applyViewToDocument,
  neighbourTab,
  readViewSettings,
  visibleTabs,
  writeViewSettings,
  type TabId,
  type ViewSettings,
} from '../../lib/viewSettings';
import { SignInForm } from '../signin/SignInForm';
import { texts as signInTexts } from '../signin/texts';
import { UpdatePrompt } from '../update/UpdatePrompt';
import { useDesktopUpdates } from '../update/useDesktopUpdates';
import { texts } from './texts';

function sessionDeps(): SessionDeps {
  return { store: protectedStore(), local: localStore() };
}

function sessionStore() {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

// Registers a native event listener for as long as the effect lives; a registration that completes after
// the effect ended is removed at once.
function useNativeEvent<T>(event: string, enabled: boolean, warning: string, handler: (payload: T) => void) {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  useEffect(() => {
    if (!enabled) return;
    let stop: Unlisten | null = null;
    let ended = false;
    listen<T>(event, ({ payload }) => handlerRef.current(payload)).then(
      (unlisten) => {
        if (ended) unlisten();
        else stop = unlisten;
      },
      (error) => console.warn(warning, error),
    );
    return () => {
      ended = true;
      stop?.();
    };
  }, [event, enabled, warning]);
}

function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const type = (target as HTMLInputElement).type;
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'].includes(type);
}

export function RootView() {
  const queryClient = useQueryClient();
  const [loaded, setLoaded] = useState(false);
  const [token, setToken] = useState<string | null>(null);
  const [user, setUser] = useState<SessionUser | null>(null);
  const [mode, setMode] = useState<StorageMode>('session');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [rememberMe, setRememberMe] = useState(() => localStore()?.getItem(storageKeys.authStorage) === 'local');
  const [authError, setAuthError] = useState<string | null>(null);
  const [pending, setPending] = useState(false);
  const refreshTried = useRef(false);
  const refreshBlocked = useRef(false);
  const [view, setView] = useState<ViewSettings>(() => readViewSettings(localStore()));
  const [tab, setTab] = useState<TabId>('measurement');
  const [online, setOnline] = useState(() => navigator.onLine);
  const [mobile, setMobile] = useState(() => window.innerWidth <= 900);
  const [syncStatus, setSyncStatus] = useState<unknown>(null);
  const [poolRevision, setPoolRevision] = useState(0);
  const [measurementShown, setMeasurementShown] = useState(true);

  // Writes of the stored session run one after another. Each sign-in, session end and log out starts a new
  // epoch, and a session end drops the held token before it clears the store: a user-read answer stored
  // for an earlier epoch is skipped, so it cannot put a token back into the store after the session ended.
  const epoch = useRef(0);
  const writes = useRef<Promise<void>>(Promise.resolve());
  const serialWrite = useCallback((task: () => Promise<void>) => {
    const run = writes.current.then(task);
    writes.current = run.catch((error) => console.warn('storing the session failed', errorText(error)));
    return run;
  }, []);

  const take = useCallback((signedIn: SignedIn) => {
    epoch.current += 1;
    setToken(signedIn.token);
    setUser(signedIn.user);
    setMode(signedIn.mode);
    setTab('measurement');
    setAuthError(null);
  }, []);

  // The stored session, read once (after moving secrets an earlier installation left in web storage).
  useEffect(() => {
    let cancelled = false;
    (async () => {
      const deps = sessionDeps();
      try {
        await migrateSecrets(deps.store, deps.local, sessionStore());
      } catch (error) {
        console.warn('protected store migration failed', errorText(error));
      }
      const stored = await readStoredSession(deps).catch((error) => {
        console.warn('reading the stored session failed', errorText(error));
        return { token: null, user: null, mode: 'session' as const };
      });
      if (cancelled) return;
      setToken(stored.token);
      setUser(stored.user);
      setMode(stored.mode);
      setLoaded(true);
    })();
    return () => {
      cancelled = true;
    };
  }, []);

  // With no token: one automatic desktop refresh per page life, never after a log out.
  useEffect(() => {
    if (!loaded || token || refreshTried.current || refreshBlocked.current) return;
    let cancelled = false;
    (async () => {
      const deps = sessionDeps();
      if (!(await hasRefreshToken(deps.store)) || refreshTried.current || refreshBlocked.current) return;
      refreshTried.current = true;
      const refreshed = await refreshDesktopSession(deps);
      if (refreshed && !cancelled && !refreshBlocked.current) take(refreshed);
    })();
    return () => {
      cancelled = true;
    };
  }, [loaded, token, take]);

  const endSession = useCallback(async (message: string | null) => {
    epoch.current += 1;
    setToken(null);
    setUser(null);
    setAuthError(message);
    await serialWrite(() => clearSession(sessionDeps()));
  }, [serialWrite]);

  const currentUser = useQuery({
    queryKey: ['current-user', token],
    queryFn: () => api.currentUser(token!),
    enabled: Boolean(token),
    staleTime: 30_000,
    retry: false,
  });

  useEffect(() => {
    if (!token || !currentUser.data) return;
    const fresh = currentUser.data as SessionUser;
    setUser(fresh);
    const written = epoch.current;
    void serialWrite(async () => {
      if (epoch.current === written) await storeSession(sessionDeps(), mode, token, fresh);
    });
    // only when a new answer arrives
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentUser.data]);

  const handledError = useRef<unknown>(null);
  useEffect(() => {
    const error = currentUser.error;
    if (!token || !error || handledError.current === error || !isSessionRejected(error)) return;
    handledError.current = error;
    (async () => {
      const deps = sessionDeps();
      if (!refreshBlocked.current && (await hasRefreshToken(deps.store))) {
        // This counts as the page's one refresh: a refresh token just rejected is not tried again when the
        // session ends below.
        refreshTried.current = true;
        const refreshed = await refreshDesktopSession(deps);
        if (refreshed) {
          take(refreshed);
          return;
        }
      }
      await endSession(signInTexts.sessionExpired);
    })();
  }, [currentUser.error, token, take, endSession]);

  const capabilities = useQuery({
    queryKey: ['capabilities', token],
    queryFn: () => api.capabilities(),
    enabled: Boolean(token),
    staleTime: 60_000,
    refetchInterval: 300_000,
    refetchOnWindowFocus: false,
    retry: false,
  });

  const updates = useDesktopUpdates(token, capabilities.data as Capabilities | undefined);

  // The job event stream, kept open while a token exists.
  useEffect(() => {
    if (!token) return;
    return keepJobEventsOpen(token, () => {
      void queryClient.invalidateQueries({ queryKey: ['jobs'] });
    });
  }, [token, queryClient]);

  // View settings: applied from the first frame, stored on every change.
  useEffect(() => {
    applyViewToDocument(view, document);
    writeViewSettings(localStore(), view);
  }, [view]);

  const inShell = isDesktopShell();
  useNativeEvent<string>('kelmo-view-command', inShell, 'view menu listener failed', (id) =>
    setView((v) => applyViewCommand(v, id)),
  );
  useNativeEvent<string>('kelmo-update-command', inShell, 'update menu listener failed', (payload) => {
    if (payload === 'check') void updates.check(true);
  });
  const signedIn = Boolean(token && user);
  useNativeEvent<unknown>('local-measurements-changed', signedIn, 'local measurement listener failed', () =>
    setPoolRevision((r) => r + 1),
  );
  useNativeEvent<unknown>('desktop-sync-status', signedIn, 'desktop sync listener failed', setSyncStatus);

  useEffect(() => {
    const onOnline = () => setOnline(true);
    const onOffline = () => setOnline(false);
    const onResize = () => setMobile(window.innerWidth <= 900);
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
      window.removeEventListener('resize', onResize);
    };
  }, []);

  const isAdmin = user?.userRole === 'ADMIN';
  const tabs = useMemo(() => visibleTabs(isAdmin), [isAdmin]);
  useEffect(() => {
    if (tab === 'admin' && !isAdmin) setTab('settings');
  }, [tab, isAdmin]);
  useEffect(() => {
    if (tab === 'measurement') setMeasurementShown(true);
  }, [tab]);

  useEffect(() => {
    if (!signedIn) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
      if (event.altKey || event.ctrlKey || event.metaKey || isTextTarget(event.target)) return;
      event.preventDefault();
      setTab((current) => neighbourTab(tabs, current, event.key === 'ArrowLeft' ? -1 : 1));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [signedIn, tabs]);

  const submit = async () => {
    if (pending) return;
    setPending(true);
    try {
      const result = await signIn(sessionDeps(), username, password, rememberMe);
      take(result);
      setUsername(result.user.username ?? '');
      setPassword('');
    } catch (error) {
      setAuthError(errorText(error));
    } finally {
      setPending(false);
    }
  };

  const logOut = async () => {
    refreshBlocked.current = true;
    epoch.current += 1;
    setToken(null);
    setUser(null);
    setSyncStatus(null);
    setPoolRevision(0);
    updates.reset();
    queryClient.clear();
    await serialWrite(() => forgetDevice(sessionDeps()));
  };

  if (!loaded) {
    return (
      <div className="app-loading" role="status">
        {texts.loading}
      </div>
    );
  }

  if (!token || !user) {
    return (
      <>
        <SignInForm
          username={username}
          password={password}
          rememberMe={rememberMe}
          authError={authError}
          isPending={pending}
          onUsernameChange={setUsername}
          onPasswordChange={setPassword}
          onRememberMeChange={setRememberMe}
          onSubmit={() => void submit()}
        />
        <UpdatePrompt updates={updates} />
      </>
    );
  }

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
    <div
      className={`app-shell${mobile ? ' is-mobile-shell' : ''}`}
      data-online={online ? 'yes' : 'no'}
      data-pool-revision={poolRevision}
      data-sync={syncStatus === null ? 'none' : 'known'}
    >
      <header className="topbar">
        <strong className="brand">KELMO</strong>
        {!mobile && <nav className="workspace-tabs">{tabButtons}</nav>}
        <div className="topbar-actions">
          <button type="button" onClick={() => setView((v) => ({ ...v, theme: v.theme === 'dark' ? 'light' : 'dark' }))}>
            {view.theme === 'dark' ? texts.lightMode : texts.darkMode}
          </button>
          <span className="pill" data-testid="user-pill">
            {user.username}
            {!mobile && user.userRole ? ` · ${user.userRole}` : ''}
          </span>
          <button type="button" onClick={() => void logOut()}>
            {texts.logOut}
          </button>
        </div>
      </header>
      <main className="workspace-grid">
        {measurementShown && (
          <section data-tab="measurement" hidden={tab !== 'measurement'} className="tab-panel">
            <h2>{texts.tabs.measurement}</h2>
            <p>{texts.placeholder}</p>
            {updates.blockText && (
              <p className="notice is-danger" data-testid="measurement-block">
                {updates.blockText}
              </p>
            )}
          </section>
        )}
        {tab !== 'measurement' && (
          <section data-tab={tab} className="tab-panel">
            <h2>{texts.tabs[tab]}</h2>
            <p>{texts.placeholder}</p>
          </section>
        )}
        <UpdatePrompt updates={updates} />
      </main>
      {mobile && (
        <nav className="mobile-tabbar" aria-label={texts.primary}>
          {tabButtons}
        </nav>
      )}
    </div>
  );
}
