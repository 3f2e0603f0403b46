#pragma once
// The script injected at document start into our own pages: the page side of the command
// bridge. Commands go to native code as one JSON message and come back as one reply; native
// events arrive through __TOVALIN_IPC__.dispatch; a window with a native sprite layer also gets
// __TOVALIN_IPC__.sprite.
namespace tovalin::platform {

inline constexpr const char* kBridgeScript = R"JS(
(() => {
  if (window.__TOVALIN_IPC__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tovalin;
  if (!handler) return;
  const sprites = __TOVALIN_SPRITES__ && window.webkit.messageHandlers.tovalinSprite;
  const listeners = new Map();
  let nextId = 1;
  const invoke = (cmd, args) =>
    handler.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args }))
      .then((text) => {
        const reply = JSON.parse(text);
        if (reply.ok) return reply.value;
        throw reply.value;
      });
  const ipc = {
    label: __TOVALIN_LABEL__,
    invoke,
    listen(event, handler) {
      const id = nextId++;
      return invoke("plugin:event|listen", { event, handler: id }).then(() => {
        let set = listeners.get(event);
        if (!set) listeners.set(event, (set = new Map()));
        set.set(id, handler);
        return id;
      });
    },
    unlisten(event, id) {
      const set = listeners.get(event);
      if (set) set.delete(id);
      return invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
    },
    dispatch(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const h of Array.from(set.values())) {
        try { h({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  // The window's native sprite layer: one message per change of what it shows, no reply.
  if (sprites) ipc.sprite = (message) => { sprites.postMessage(String(message)); };
  Object.freeze(ipc);
  Object.defineProperty(window, "__TOVALIN_IPC__", { value: ipc, writable: false, configurable: false });
})();
)JS";

}  // namespace tovalin::platform
