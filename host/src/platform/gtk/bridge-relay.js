// The host's end of the bridge inside the page, injected into the top frame only and in a
// script world of its own. The script message handler exists in that world alone, so neither
// the page's scripts nor any frame can post to it; this relay takes the bridge object's
// requests from DOM events on the document (the one thing the two worlds share), adds this
// run's key and hands each reply back the same way.
//
// Request event "tolmi-bridge-request" (cancelable; the relay cancels each one it takes),
// detail: "<id>\n<command as JSON text>\n<args as JSON text>".
// Reply event "tolmi-bridge-reply", detail: "<id>\n<the host's reply text>" ("<id>\n" alone when
// the host did not answer).
//
// Everything used here is taken before any page script runs, and the key only ever meets
// strings, so nothing reachable by a page is called while the key is in reach, even where a
// page shares this script's world.
(() => {
  'use strict';
  const runKey = '__TOLMI_RUN_KEY__';
  const handler = window.webkit?.messageHandlers?.tolmiBridge;
  if (!handler) return;

  const apply = Reflect.apply;
  const postMessage = handler.postMessage;
  const then = Promise.prototype.then;
  const parse = JSON.parse;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const create = Object.create;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const take = Event.prototype.preventDefault;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const CustomEventType = CustomEvent;
  const target = document;

  function reply(id, text) {
    const init = create(null);
    init.detail = id + '\n' + text;
    apply(dispatch, target, [new CustomEventType('tolmi-bridge-reply', init)]);
  }

  function onRequest(event) {
    const detail = apply(detailOf, event, []);
    if (typeof detail !== 'string') return;
    const first = apply(indexOf, detail, ['\n']);
    const second = first < 0 ? -1 : apply(indexOf, detail, ['\n', first + 1]);
    if (second < 0) return;
    apply(take, event, []); // tells the bridge object that its request is on its way
    const id = apply(slice, detail, [0, first]);
    const command = apply(slice, detail, [first + 1, second]);
    const args = apply(slice, detail, [second + 1]);
    // Each part must be one JSON value of its own, so that the message below is what it says.
    try {
      if (typeof parse(command) !== 'string') throw new TypeError('command');
      parse(args);
    } catch {
      reply(id, '');
      return;
    }
    // The key is hex digits only: it needs no escaping.
    const message = '{"key":"' + runKey + '","command":' + command + ',"args":' + args + '}';
    try {
      apply(then, apply(postMessage, handler, [message]), [
        (text) => reply(id, typeof text === 'string' ? text : ''),
        () => reply(id, ''),
      ]);
    } catch {
      reply(id, '');
    }
  }

  apply(listen, target, ['tolmi-bridge-request', onRequest]);
})();
