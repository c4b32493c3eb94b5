import { Button } from './Button';

// A form's main button: disabled and relabelled while its action is under way.
export function SubmitButton({ pending, label, pendingLabel }: { pending: boolean; label: string; pendingLabel: string }) {
  return (
    <Button type="submit" variant="primary" busy={pending} busyLabel={pendingLabel}>
      {label}
    </Button>
  );
}
