import { act, createElement } from 'react';
import type { Root } from 'react-dom/client';
import { afterEach, expect, test } from 'vitest';
import { detachedRoot } from './detachedRoot';
import { useKeyedAsyncAction, type KeyedAsyncAction } from './useAsyncAction';

let root: Root | null = null;
afterEach(() => {
  const mounted = root;
  root = null;
  if (mounted) act(() => mounted.unmount());
});

// Runs whose answers the test gives, one per call, and the outcomes the hook reports.
function mountAction() {
  const answers: Array<{ key: number; resolve: (value: string) => void; reject: (error: unknown) => void }> = [];
  const outcomes: string[] = [];
  const shown: { action: KeyedAsyncAction<number, [string]> | null } = { action: null };
  function Host() {
    shown.action = useKeyedAsyncAction(
      (key: number, label: string) =>
        new Promise<string>((resolve, reject) => answers.push({ key, resolve: (value) => resolve(`${label} ${value}`), reject })),
      (result, key) => outcomes.push(`done ${key}: ${result}`),
      (error, key) => outcomes.push(`failed ${key}: ${String(error)}`),
    );
    return null;
  }
  const mounted = detachedRoot();
  root = mounted;
  act(() => mounted.render(createElement(Host)));
  return { answers, outcomes, action: () => shown.action! };
}

test('runs for different keys go on together while a second run for a pending key is dropped', async () => {
  const { answers, outcomes, action } = mountAction();
  const runs: Array<Promise<void>> = [];
  await act(async () => {
    runs.push(action().run(4, 'cancel'), action().run(9, 'cancel'));
  });
  await act(async () => {
    runs.push(action().run(4, 'again'));
  });
  expect(answers.map((a) => a.key)).toEqual([4, 9]);
  expect(action().pending).toEqual([4, 9]);

  await act(async () => answers[1]!.resolve('ok'));
  expect(action().pending).toEqual([4]);
  await act(async () => answers[0]!.reject('refused'));
  await act(async () => {
    await Promise.all(runs);
  });
  expect(action().pending).toEqual([]);
  expect(outcomes).toEqual(['done 9: cancel ok', 'failed 4: refused']);

  // A key is free again once its run is over.
  await act(async () => {
    void action().run(4, 'later');
  });
  expect(answers.map((a) => a.key)).toEqual([4, 9, 4]);
});
