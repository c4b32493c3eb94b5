import { useId, type ReactNode } from 'react';

// What a field hands its control: the id its label points at, the invalid mark and the hint/error ids.
export interface ControlAttributes {
  id: string;
  'aria-invalid'?: true;
  'aria-describedby'?: string;
}

export interface FieldProps {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  className?: string;
  testId?: string;
  children: (attributes: ControlAttributes) => ReactNode;
}

// A labelled control (text, number, select) with its hint under the label's control and its error text
// under the field; the control is marked invalid while there is an error.
export function Field({ label, hint, error, className, testId, children }: FieldProps) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : null;
  const errorId = error ? `${id}-error` : null;
  const described = [hintId, errorId].filter(Boolean).join(' ');
  return (
    <div className={['k-field', error ? 'is-invalid' : '', className ?? ''].filter(Boolean).join(' ')} data-testid={testId}>
      <label className="k-field-label" htmlFor={id}>
        {label}
      </label>
      {children({ id, ...(error ? { 'aria-invalid': true as const } : {}), ...(described ? { 'aria-describedby': described } : {}) })}
      {hint && (
        <small className="k-field-hint" id={hintId!}>
          {hint}
        </small>
      )}
      {error && (
        <small className="k-field-error field-error" id={errorId!} role="alert">
          {error}
        </small>
      )}
    </div>
  );
}
