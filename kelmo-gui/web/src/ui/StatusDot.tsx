import { statusTone } from './jobDisplay';

// A dot in a status's colour (jobs and compute nodes alike).
export function StatusDot({ status, tone }: { status?: string | null; tone?: ReturnType<typeof statusTone> }) {
  return <span className={`status-dot is-${tone ?? statusTone(status)}`} aria-hidden="true" />;
}

export function StatusChip({ status, text }: { status: string; text: string }) {
  return <span className={`status-chip is-${statusTone(status)}`}>{text}</span>;
}
