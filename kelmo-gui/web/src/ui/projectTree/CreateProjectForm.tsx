import { useState } from 'react';
import { sidebarTexts as texts } from './sidebarTexts';

interface Props {
  pending: boolean;
  onCreate: (name: string) => void;
  onClose: () => void;
}

// The "New project" field of either sidebar; Escape closes it, a blank name sends nothing.
export function CreateProjectForm({ pending, onCreate, onClose }: Props) {
  const [name, setName] = useState('');
  return (
    <form
      className="create-project"
      onSubmit={(event) => {
        event.preventDefault();
        if (name.trim() === '' || pending) return;
        onCreate(name.trim());
        onClose();
      }}
    >
      <input
        autoFocus
        placeholder={texts.projectName}
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => e.key === 'Escape' && onClose()}
      />
      <button type="submit" disabled={name.trim() === '' || pending}>
        {pending ? texts.creating : texts.create}
      </button>
      <button type="button" onClick={onClose}>
        {texts.cancel}
      </button>
    </form>
  );
}
