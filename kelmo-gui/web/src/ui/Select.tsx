import { useLayoutEffect, useRef, type SelectHTMLAttributes } from 'react';

// A select whose box may be narrower than its chosen option (a long measurement title, project name or
// device name): the text ends in an ellipsis (base.css) and the whole of it is the hover hint, kept to the
// option chosen on every render. Assistive technology reads the chosen option itself.
export function Select(props: SelectHTMLAttributes<HTMLSelectElement>) {
  const ref = useRef<HTMLSelectElement>(null);
  useLayoutEffect(() => {
    const select = ref.current;
    if (select) select.title = select.selectedOptions[0]?.text ?? '';
  });
  return <select {...props} ref={ref} />;
}
