import { useEffect, useState } from 'react';
import { invoke, isDesktopShell, listen, type Unlisten } from '../../lib/bridge';
import { texts } from './texts';

interface EngineStatus {
  engine: string;
  matlabParity: string;
  hardware: string;
  projectRoot: string;
}

interface ProfileSummary {
  name: string;
  label: string;
}

interface ReceivedEvent {
  seq: number;
  event: string;
  payload: unknown;
}

const FOLLOWED_EVENTS = ['hardware-snapshot', 'hardware-status', 'kelmo-view-command', 'kelmo-update-command'];

export function StatusScreen() {
  const [engine, setEngine] = useState<EngineStatus | null>(null);
  const [profiles, setProfiles] = useState<ProfileSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [events, setEvents] = useState<ReceivedEvent[]>([]);
  const [listening, setListening] = useState(false);

  useEffect(() => {
    if (!isDesktopShell()) {
      setError(texts.unavailable);
      return;
    }
    let seq = 0;
    const stops: Unlisten[] = [];
    let cancelled = false;
    Promise.all(
      FOLLOWED_EVENTS.map((name) =>
        listen<unknown>(name, ({ event, payload }) =>
          setEvents((old) => [{ seq: ++seq, event, payload }, ...old].slice(0, 20)),
        ),
      ),
    ).then((unlisten) => {
      if (cancelled) unlisten.forEach((stop) => stop());
      else {
        stops.push(...unlisten);
        setListening(true);
      }
    });
    invoke<EngineStatus>('engine_status').then(setEngine, (e) => setError(String(e)));
    invoke<ProfileSummary[]>('list_profiles').then(setProfiles, (e) => setError(String(e)));
    return () => {
      cancelled = true;
      stops.forEach((stop) => stop());
    };
  }, []);

  return (
    <main className="status" data-listening={listening ? 'yes' : 'no'}>
      <h1>{texts.title}</h1>
      {error && (
        <p className="error" data-testid="error">
          {error}
        </p>
      )}
      <section>
        <h2>{texts.engine}</h2>
        {engine ? (
          <dl data-testid="engine">
            <dt>Engine</dt>
            <dd>{engine.engine}</dd>
            <dt>Analysis</dt>
            <dd>{engine.matlabParity}</dd>
            <dt>Hardware</dt>
            <dd>{engine.hardware}</dd>
            <dt>Project root</dt>
            <dd>{engine.projectRoot}</dd>
          </dl>
        ) : (
          <p>{texts.loading}</p>
        )}
      </section>
      <section>
        <h2>{texts.profiles}</h2>
        {profiles ? (
          <ul data-testid="profiles">
            {profiles.map((p) => (
              <li key={p.name}>
                <code>{p.name}</code> {p.label}
              </li>
            ))}
          </ul>
        ) : (
          <p>{texts.loading}</p>
        )}
      </section>
      <section>
        <h2>{texts.events}</h2>
        {events.length === 0 ? (
          <p>{texts.noEvents}</p>
        ) : (
          <ol data-testid="events">
            {events.map((e) => (
              <li key={e.seq} data-event={e.event}>
                <strong>{e.event}</strong> <code>{JSON.stringify(e.payload).slice(0, 160)}</code>
              </li>
            ))}
          </ol>
        )}
      </section>
    </main>
  );
}
