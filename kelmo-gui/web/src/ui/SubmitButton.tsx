// A form's main button: disabled and relabelled while its action is under way.
export function SubmitButton({ pending, label, pendingLabel }: { pending: boolean; label: string; pendingLabel: string }) {
  return (
    <button type="submit" className="primary" disabled={pending}>
      {pending ? pendingLabel : label}
    </button>
  );
}
