import { useRef } from 'react';
import { Button, type ButtonProps } from './Button';

export interface FileButtonProps extends Omit<ButtonProps, 'onClick'> {
  accept: string;
  onFile: (file: File) => void;
}

// A button that opens the file chooser. The file input stays hidden beside it, so the action looks like
// every other button and is reached with Tab like one.
export function FileButton({ accept, onFile, disabled, busy, ...rest }: FileButtonProps) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <Button {...rest} busy={busy} disabled={disabled} onClick={() => input.current?.click()} />
      <input
        ref={input}
        type="file"
        accept={accept}
        hidden
        disabled={disabled || busy}
        onChange={(e) => {
          const file = e.target.files?.[0];
          // Cleared, so choosing the same file again is a change too.
          e.target.value = '';
          if (file) onFile(file);
        }}
      />
    </>
  );
}
