import type { InputHTMLAttributes, ReactNode } from 'react';
import { classNames } from './classNames';

type BoxAttributes = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'onChange' | 'checked'>;

interface ChoiceProps extends BoxAttributes {
  label: ReactNode;
  checked: boolean;
  onChecked: (checked: boolean) => void;
  hint?: ReactNode;
}

// A checkbox with its label right beside it; the whole row is the click target.
export function Checkbox({ label, checked, onChecked, hint, className, ...rest }: ChoiceProps) {
  return (
    <label className={classNames('checkbox', 'k-choice', className)}>
      <input {...rest} type="checkbox" checked={checked} onChange={(e) => onChecked(e.target.checked)} />
      <span className="k-choice-text">{label}</span>
      {hint && <small className="k-choice-hint">{hint}</small>}
    </label>
  );
}

// An on/off switch: a checkbox announced as a switch and drawn as a track with a knob.
export function Switch({ label, checked, onChecked, hint, className, ...rest }: ChoiceProps) {
  return (
    <label className={classNames('checkbox', 'k-choice', 'k-switch', className)}>
      <input {...rest} type="checkbox" role="switch" checked={checked} onChange={(e) => onChecked(e.target.checked)} />
      <span className="k-switch-track" aria-hidden="true" />
      <span className="k-choice-text">{label}</span>
      {hint && <small className="k-choice-hint">{hint}</small>}
    </label>
  );
}
