import { Fragment } from 'react';
import { nameJoints } from './format';

// Text that may wrap after the joints of file names and paths as well as at spaces, so a long file name
// breaks at its own separators rather than between any two letters. It reads as the same text.
export function BreakableText({ text }: { text: string }) {
  return (
    <>
      {nameJoints(text).map((part, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          {part}
        </Fragment>
      ))}
    </>
  );
}
