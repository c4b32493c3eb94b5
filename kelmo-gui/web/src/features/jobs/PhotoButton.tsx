import { useRef, type ChangeEvent } from 'react';
import { Button } from '../../ui/Button';
import { texts } from './texts';

// A row's "Add photo": one image, the camera facing the environment where there is one. The press never
// opens the row.
export function PhotoButton({ disabled, onFile }: { disabled?: boolean; onFile: (file: File) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const picked = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (file) onFile(file);
  };
  return (
    <>
      <Button
        size="small"
        aria-label={texts.addPhotoLabel}
        title={texts.addPhotoLabel}
        disabled={disabled}
        onClick={(event) => {
          event.stopPropagation();
          input.current?.click();
        }}
        onKeyDown={(event) => event.stopPropagation()}
      >
        {texts.addPhoto}
      </Button>
      <input ref={input} type="file" accept="image/*" capture="environment" hidden onClick={(event) => event.stopPropagation()} onChange={picked} />
    </>
  );
}
