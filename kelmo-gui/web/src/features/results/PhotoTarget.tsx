import { useRef } from 'react';
import { Button } from '../../ui/Button';
import { texts } from './texts';

// The "Add photo" target: picks an image and hands it on; disabled while an upload runs.
export function PhotoTarget(props: { uploading: boolean; disabled: boolean; uploadingText: string; onFile: (file: File) => void }) {
  const input = useRef<HTMLInputElement | null>(null);
  return (
    <div className="photo-target">
      <Button busy={props.uploading} busyLabel={props.uploadingText} disabled={props.disabled} onClick={() => input.current?.click()}>
        {texts.addPhoto}
      </Button>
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
