#pragma once
// The script the window injects at document start into its top frame, on the app's own pages only.

namespace kelmo::gui {

inline constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.top !== window || window.__KELMO__) return;
  const post = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelmo;
  if (!post) return;
  const send = post.postMessage.bind(post);
  const listeners = new Map();
  let nextId = 1;
  const isBytes = (args) => args instanceof ArrayBuffer || ArrayBuffer.isView(args);
  const invoke = (command, args) =>
    send(
      isBytes(args)
        ? [String(command), '{}', true]
        : [String(command), JSON.stringify(args === undefined ? {} : args)],
    ).then((answer) => {
      if (typeof answer === 'string' && answer[0] === '1') return JSON.parse(answer.slice(1));
      throw typeof answer === 'string' ? answer.slice(1) : 'bridge failure';
    });
  const listen = (event, callback) => {
    const id = nextId++;
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, callback);
    return invoke('plugin:event|listen', { event: name, handler: id }).then(() => () => {
      const group = listeners.get(name);
      if (group && group.delete(id)) invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
    });
  };
  const dispatch = (event, payload) => {
    const group = listeners.get(event);
    if (!group) return;
    for (const [id, callback] of Array.from(group)) {
      try {
        callback({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  const bridge = Object.freeze({
    invoke,
    listen,
    updater: Object.freeze({
      check: () => invoke('plugin:updater|check', {}),
      downloadAndInstall: () => invoke('plugin:updater|download_and_install', {}),
    }),
  });
  Object.defineProperty(window, '__KELMO__', { value: bridge, writable: false, configurable: false });
  Object.defineProperty(window, '__KELMO_DISPATCH__', { value: dispatch, writable: false, configurable: false });
})();
)JS";

}  // namespace kelmo::gui
