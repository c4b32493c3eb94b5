import { useId, type ReactNode } from 'react';
import { classNames } from './classNames';

// What a field hands its control: its id, the invalid mark and the ids of the hint and error.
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
  // The label wraps its control unless something else that must not be part of the name stands beside the
  // control (a "Show" button): then the label points at the control by its id.
  nested?: boolean;
  children: (attributes: ControlAttributes) => ReactNode;
}

// A labelled control (text, number, select) with its hint and, under the field, its error text; the
// control is marked invalid while there is an error. Hint and error stand outside the label, so they
// describe the control without becoming part of its name.
export function Field({ label, hint, error, className, testId, nested = true, children }: FieldProps) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : null;
  const errorId = error ? `${id}-error` : null;
  const described = [hintId, errorId].filter(Boolean).join(' ');
  const control = children({ id, ...(error ? { 'aria-invalid': true as const } : {}), ...(described ? { 'aria-describedby': described } : {}) });
  return (
    <div className={classNames('k-field', error ? 'is-invalid' : '', className)} data-testid={testId}>
      {nested ? (
        <label className="k-field-wrap">
          <span className="k-field-label">{label}</span>
          {control}
        </label>
      ) : (
        <>
          <label className="k-field-label" htmlFor={id}>
            {label}
          </label>
          {control}
        </>
      )}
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
