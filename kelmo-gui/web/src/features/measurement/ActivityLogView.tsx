import { texts } from './texts';

// Validation failures, a blocked start and every native failure are only ever written here, so the log is
// always on screen.
export function ActivityLogView({ lines }: { lines: readonly string[] }) {
  return (
    <section className="card activity-log" aria-label={texts.activityLog}>
      <h3>{texts.activityLog}</h3>
      <ol data-testid="activity-log">
        {lines.map((line, i) => (
          <li key={`${lines.length - i}`}>{line}</li>
        ))}
      </ol>
    </section>
  );
}
