import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { classNames } from './classNames';

export type ButtonVariant = 'primary' | 'secondary' | 'quiet' | 'danger';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: 'normal' | 'small';
  // While busy the button is disabled, says so to assistive technology and shows `busyLabel` if given.
  busy?: boolean;
  busyLabel?: ReactNode;
}

// The one button of the interface in its four kinds. The classes are the ones the base stylesheet draws, so
// a bare <button> and <Button> look alike.
export function Button({ variant = 'secondary', size = 'normal', busy = false, busyLabel, className, disabled, children, type = 'button', ...rest }: ButtonProps) {
  const classes = classNames(variantClass[variant], size === 'small' ? 'is-small' : '', className);
  return (
    <button {...rest} type={type} className={classes || undefined} disabled={disabled || busy} aria-busy={busy || undefined}>
      {busy && busyLabel !== undefined ? busyLabel : children}
    </button>
  );
}

const variantClass: Record<ButtonVariant, string> = { primary: 'primary', secondary: '', quiet: 'quiet', danger: 'danger' };

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'aria-label'> {
  // What the button does, for assistive technology and as the hover hint.
  label: string;
  icon: ReactNode;
}

// A button that shows only a symbol; its label names it.
export function IconButton({ label, icon, className, title, type = 'button', ...rest }: IconButtonProps) {
  return (
    <button {...rest} type={type} aria-label={label} title={title ?? label} className={classNames('icon-button', className)}>
      <span aria-hidden="true">{icon}</span>
    </button>
  );
}
