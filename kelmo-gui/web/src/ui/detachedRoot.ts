// A React root for tests of hooks and contexts in Node: the components it renders draw nothing, so React
// needs of a page only what it touches when it mounts a root.

import { createRoot, type Root } from 'react-dom/client';

export function detachedRoot(): Root {
  const global = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean; window?: object };
  global.IS_REACT_ACT_ENVIRONMENT = true;
  global.window ??= {};
  const listens = { addEventListener() {}, removeEventListener() {} };
  const page = { ...listens, defaultView: { document: { activeElement: null }, HTMLIFrameElement: class {} } };
  const container = { ...listens, nodeType: 1, nodeName: 'DIV', tagName: 'DIV', namespaceURI: 'http://www.w3.org/1999/xhtml', ownerDocument: page, textContent: '' };
  return createRoot(container as unknown as Element);
}
