import { useState, type ReactNode } from 'react';
import { Button } from '../../ui/Button';

export interface MenuItem {
  key: string;
  label: ReactNode;
  hint?: string;
  disabled?: boolean;
  // Resolves true when the action succeeded: the menu then closes.
  run: () => Promise<boolean> | boolean;
}

// A button opening a list of actions; it is left out of figure exports.
export function ExportMenu(props: { label: ReactNode; items: MenuItem[]; disabled?: boolean; testId?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <div className="export-menu" data-export-exclude="" data-testid={props.testId}>
      <Button disabled={props.disabled} aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {props.label}
      </Button>
      {open && (
        <div role="menu">
          {props.items.map((item) => (
            <Button
              key={item.key}
              role="menuitem"
              disabled={item.disabled}
              onClick={async () => {
                if (await item.run()) setOpen(false);
              }}
            >
              {item.label}
              {item.hint && <small> {item.hint}</small>}
            </Button>
          ))}
        </div>
      )}
    </div>
  );
}
