// Previews of the stored photos in use: read once per path while the path stays in the set (a poll that
// returns the same photos reads nothing), released when the path leaves the set or the workspace goes.

import { useEffect, useRef, useState } from 'react';

const maxWidth = 640;
const maxHeight = 480;

async function previewOf(blob: Blob): Promise<Blob> {
  if (!blob.type.startsWith('image/') || typeof createImageBitmap !== 'function') return blob;
  try {
    const bitmap = await createImageBitmap(blob);
    const scale = Math.min(1, maxWidth / bitmap.width, maxHeight / bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bitmap.width * scale));
    canvas.height = Math.max(1, Math.round(bitmap.height * scale));
    canvas.getContext('2d')?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
    bitmap.close();
    const webp = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/webp', 0.78));
    return webp ?? blob;
  } catch {
    return blob;
  }
}

export function usePhotoPreviews(paths: string[], readRaw: (path: string) => Promise<Blob>): Record<string, string> {
  const [urls, setUrls] = useState<Record<string, string>>({});
  const started = useRef(new Set<string>());
  const live = useRef<Record<string, string>>({});
  const key = [...new Set(paths)].sort().join('\n');

  useEffect(() => {
    const wanted = new Set(key === '' ? [] : key.split('\n'));
    for (const [path, url] of Object.entries(live.current)) {
      if (wanted.has(path)) continue;
      URL.revokeObjectURL(url);
      delete live.current[path];
    }
    for (const path of started.current) if (!wanted.has(path)) started.current.delete(path);
    setUrls({ ...live.current });
    for (const path of wanted) {
      if (started.current.has(path)) continue;
      started.current.add(path);
      readRaw(path)
        .then(previewOf)
        .then((blob) => {
          if (!started.current.has(path)) return;
          live.current[path] = URL.createObjectURL(blob);
          setUrls({ ...live.current });
        })
        .catch(() => {
          // a photo that cannot be read is left out
        });
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the path set, not each new array, decides
  }, [key]);

  useEffect(
    () => () => {
      Object.values(live.current).forEach((url) => URL.revokeObjectURL(url));
      live.current = {};
    },
    [],
  );
  return urls;
}
