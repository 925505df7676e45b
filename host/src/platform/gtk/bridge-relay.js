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
// Each message carries a number of the relay's own. The host may hand several large answers
// over in one reply: "\x1e<number>\x1f<reply text>" for each, and "\x1d" alone as the reply of
// every other request among them. Reply texts hold no raw control characters, so these marks
// cannot occur inside one.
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

  // The page's id of each request on its way, by the relay's number for it.
  const sent = create(null);
  let lastNumber = 0;

  function settle(number, text) {
    const id = sent[number];
    if (id === undefined) return;
    delete sent[number];
    reply(id, text);
  }

  function received(number, text) {
    if (typeof text !== 'string') return settle(number, '');
    // Its answer came in a batch, handed over before this mark, which settled it; one that is
    // still waiting now was named in none and has no answer coming.
    if (text === '\x1d') return settle(number, '');
    if (text[0] !== '\x1e') return settle(number, text);
    for (let start = 1; start < text.length; ) {
      const at = apply(indexOf, text, ['\x1f', start]);
      if (at < 0) break;
      let end = apply(indexOf, text, ['\x1e', at + 1]);
      if (end < 0) end = text.length;
      settle(apply(slice, text, [start, at]), apply(slice, text, [at + 1, end]));
      start = end + 1;
    }
    settle(number, ''); // named in no answer of its own batch: no answer is coming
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
    // The key is hex digits only and the number digits only: neither needs escaping.
    const number = '' + ++lastNumber;
    sent[number] = id;
    const message = '{"key":"' + runKey + '","id":' + number + ',"command":' + command + ',"args":' + args + '}';
    try {
      apply(then, apply(postMessage, handler, [message]), [
        (text) => received(number, text),
        () => settle(number, ''),
      ]);
    } catch {
      settle(number, '');
    }
  }

  apply(listen, target, ['tolmi-bridge-request', onRequest]);
})();
