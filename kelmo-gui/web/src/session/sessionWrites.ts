// Writes of the stored session run one after another, each after the previous one settled; a failed write
// is reported and does not stop the next.
export function serialWriter(onFailure: (error: unknown) => void): (task: () => Promise<void>) => Promise<void> {
  let last: Promise<void> = Promise.resolve();
  return (task) => {
    const run = last.then(task);
    last = run.catch(onFailure);
    return run;
  };
}
