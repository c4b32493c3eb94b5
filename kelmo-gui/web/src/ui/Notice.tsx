import type { ReactNode } from 'react';

export interface NoticeProps {
  danger?: boolean;
  role?: 'status' | 'alert';
  testId?: string;
  children: ReactNode;
}

// A line of notice text; a danger notice is drawn as a failure.
export function Notice({ danger = false, role, testId, children }: NoticeProps) {
  return (
    <p className={danger ? 'notice is-danger' : 'notice'} role={role} data-testid={testId}>
      {children}
    </p>
  );
}
