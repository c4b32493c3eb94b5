import { useState, type InputHTMLAttributes } from 'react';
import { fieldNumber } from './preferences';

type Attributes = Omit<InputHTMLAttributes<HTMLInputElement>, 'type' | 'value' | 'onChange' | 'onBlur'>;

// A number field whose typed text stays as typed while it has the focus (a cleared field stays empty and
// counts as 0), so editing does not fight the number the text stands for.
export function NumberField({ value, onValue, ...attributes }: Attributes & { value: number; onValue: (value: number) => void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      {...attributes}
      type="number"
      value={text ?? String(value)}
      onChange={(e) => {
        setText(e.target.value);
        onValue(fieldNumber(e.target.value));
      }}
      onBlur={() => setText(null)}
    />
  );
}
