import type { CSSProperties, PointerEvent } from 'react';
import { jobProgress, type DisplayedJob } from '../../ui/jobDisplay';
import type { BubbleMode } from './bubbleState';

// 42 dots on rings around the centre dot; each drifts outward by a sixteenth of its offset.
const dots = (() => {
  const rings = [6, 12, 24];
  const list: Array<{ x: number; y: number; delay: number }> = [];
  rings.forEach((n, ring) => {
    for (let i = 0; i < n; i += 1) {
      const angle = (2 * Math.PI * i) / n + ring * 0.3;
      const radius = 6 + ring * 5;
      list.push({ x: Math.cos(angle) * radius, y: Math.sin(angle) * radius, delay: (list.length % 10) * 0.08 });
    }
  });
  return list;
})();

export interface BubblePillProps {
  mode: BubbleMode;
  title: string;
  subtitle: string;
  focus: DisplayedJob | null;
  // The count on narrow windows: failed jobs while they ask for attention, else active ones.
  badge: number | null;
  onPointerDown: (event: PointerEvent<HTMLElement>) => void;
  onClick: () => void;
}

// The closed bubble: the field of dots, its title and subtitle, and the focused job's progress line.
export function BubblePill({ mode, title, subtitle, focus, badge, onPointerDown, onClick }: BubblePillProps) {
  return (
    <button type="button" className="bubble-pill" data-testid="bubble-pill" onPointerDown={onPointerDown} onClick={onClick}>
      <span className="bubble-field" aria-hidden="true">
        <span className="bubble-dot is-centre" />
        {dots.map((dot, i) => (
          <span
            key={i}
            className="bubble-dot"
            style={
              {
                '--dot-x': `${dot.x}px`,
                '--dot-y': `${dot.y}px`,
                '--drift-x': `${dot.x / 16}px`,
                '--drift-y': `${dot.y / 16}px`,
                animationDelay: `${dot.delay}s`,
              } as CSSProperties
            }
          />
        ))}
        {mode === 'attention' && <span className="bubble-crack" />}
      </span>
      <span className="bubble-text">
        <strong data-testid="bubble-title">{title}</strong>
        <span data-testid="bubble-subtitle">{subtitle}</span>
      </span>
      {badge !== null && <span className="bubble-badge">{badge}</span>}
      {mode === 'active' && focus && <span className="bubble-line" style={{ width: `${jobProgress(focus).value}%` }} />}
    </button>
  );
}
