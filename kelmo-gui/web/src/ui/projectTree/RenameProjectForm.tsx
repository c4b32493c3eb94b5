import { useState } from 'react';
import { sidebarTexts as texts } from './sidebarTexts';

interface Props {
  name: string;
  pending: boolean;
  onRename: (name: string) => void;
  onClose: () => void;
}

// A project's inline rename form in either sidebar. An unchanged or blank name sends nothing.
export function RenameProjectForm({ name, pending, onRename, onClose }: Props) {
  const [text, setText] = useState(name);
  return (
    <form
      className="tree-rename"
      onSubmit={(event) => {
        event.preventDefault();
        const next = text.trim();
        if (next === '' || pending) return;
        if (next !== name) onRename(next);
        onClose();
      }}
    >
      <input aria-label={texts.projectName} value={text} onChange={(e) => setText(e.target.value)} />
      <button type="submit" disabled={text.trim() === '' || pending}>
        {texts.saveRename}
      </button>
      <button type="button" onClick={onClose}>
        {texts.cancel}
      </button>
    </form>
  );
}
