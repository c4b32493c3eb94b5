import { useRef } from 'react';
import { texts } from './texts';

// The "Add photo" target: picks an image and hands it on; disabled while an upload runs.
export function PhotoTarget(props: { uploading: boolean; disabled: boolean; uploadingText: string; onFile: (file: File) => void }) {
  const input = useRef<HTMLInputElement | null>(null);
  return (
    <div className="photo-target">
      <button type="button" disabled={props.disabled || props.uploading} onClick={() => input.current?.click()}>
        {props.uploading ? props.uploadingText : texts.addPhoto}
      </button>
      <input
        ref={input}
        type="file"
        accept="image/*"
        hidden
        data-testid="photo-input"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) props.onFile(file);
        }}
      />
    </div>
  );
}
