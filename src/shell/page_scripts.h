#pragma once

#include <string_view>

// The two scripts the shell adds to the top frame of the page, before any script of the page runs.
//
// The relay runs in the shell's own script world, the only world that can reach the message handler, so no
// page script and no frame can post to the core directly. The page-side object lives in the page's world
// and talks to the relay through DOM events that carry JSON text. Replies keep their JSON text until the page
// parses it, so the key order of every reply survives. The page-side object also carries what the launcher
// was started with for the page: the shell writes those members in place of kPageConfigSlot.
namespace quillon::shell {

inline constexpr const char* kBridgeWorld = "quillon-bridge";
inline constexpr const char* kBridgeHandler = "quillon";

inline constexpr const char* kRelayScript = R"JS((() => {
  if (window.top !== window || !window.webkit || !window.webkit.messageHandlers.quillon) return;
  const handler = window.webkit.messageHandlers.quillon;
  const answer = (detail) => document.dispatchEvent(new CustomEvent('quillon:reply', { detail }));
  document.addEventListener('quillon:request', (event) => {
    let request;
    try { request = JSON.parse(String(event.detail)); } catch (_) { return; }
    if (!request || typeof request.cmd !== 'string') return;
    const id = request.id;
    handler.postMessage(JSON.stringify({ cmd: request.cmd, args: request.args === undefined ? {} : request.args }))
      .then((reply) => {
        const text = String(reply);
        answer(JSON.stringify({ id, ok: text[0] === '1', body: text.slice(1) }));
      }, (error) => answer(JSON.stringify({ id, ok: false, body: String(error && error.message || error) })));
  });
  window.__quillonDeliver = (name, payload) =>
    document.dispatchEvent(new CustomEvent('quillon:event', { detail: JSON.stringify({ name, payload }) }));
})();)JS";

inline constexpr std::string_view kPageConfigSlot = "/* start-up configuration */";

inline constexpr const char* kPageScript = R"JS((() => {
  if (window.top !== window || window.__QUILLON_SHELL__) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 1;
  document.addEventListener('quillon:reply', (event) => {
    const reply = JSON.parse(String(event.detail));
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (!reply.ok) { call.reject(new Error(reply.body)); return; }
    try { call.resolve(JSON.parse(reply.body)); } catch (error) { call.reject(error); }
  });
  document.addEventListener('quillon:event', (event) => {
    const message = JSON.parse(String(event.detail));
    const set = listeners.get(message.name);
    if (!set) return;
    const payload = JSON.parse(message.payload);
    for (const callback of [...set]) {
      try { callback({ event: message.name, payload }); } catch (error) { console.error(error); }
    }
  });
  const send = (cmd, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('quillon:request', { detail: JSON.stringify({ id, cmd, args }) }));
  });
  Object.defineProperty(window, '__QUILLON_SHELL__', {
    value: Object.freeze({
      kind: 'webkit',
      /* start-up configuration */
      invoke: (command, args) => send(command, args === undefined ? {} : args),
      call: (operation, args) => send(operation, args === undefined ? {} : args),
      listen: (name, callback) => {
        let set = listeners.get(name);
        if (!set) { set = new Set(); listeners.set(name, set); }
        set.add(callback);
        return () => { set.delete(callback); };
      },
    }),
  });
})();)JS";

}  // namespace quillon::shell
