// The host's bridge object, injected into the top frame of the host's own pages before their
// scripts run; the page reaches the host through window.__TOLMI_HOST__ alone.
//
// JSON requests go as DOM events to the host's relay (bridge-relay.js), which lives in a script
// world of its own, alone reaches the script message handler and adds the run key there. Byte
// requests go as fetch POSTs to the bridge endpoint and carry the key themselves: it sits in
// this closure and in objects without a prototype that exist only while a request is built, and
// every function used is taken now, before a page script could replace it. So no getter, setter,
// toJSON or replaced built-in of a page script is called while the key is in reach.
(() => {
  'use strict';
  const runKey = '__TOLMI_RUN_KEY__';
  if (window.__TOLMI_HOST__) return;

  const apply = Reflect.apply;
  const page = window;
  const target = document;
  const fetchOriginal = window.fetch;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const toText = String;
  const HostError = Error;
  const PromiseType = Promise;
  const CustomEventType = CustomEvent;
  const create = Object.create;
  const keysOf = Object.keys;
  const hasOwn = Object.prototype.hasOwnProperty;
  const isView = ArrayBuffer.isView;
  const byteLengthOf = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'byteLength').get;
  const sliceBuffer = ArrayBuffer.prototype.slice;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;

  const allowedHeaders = create(null);
  allowedHeaders['X-Tolmi-Path'] = true;
  allowedHeaders['X-Tolmi-Options'] = true;
  allowedHeaders['X-Tolmi-Args'] = true;

  // Requests on their way to the relay, by id; each settles with the host's reply text, or
  // with '' when the host did not answer.
  const pending = create(null);
  let lastId = 0;

  apply(listen, target, [
    'tolmi-bridge-reply',
    (event) => {
      const detail = apply(detailOf, event, []);
      if (typeof detail !== 'string') return;
      const at = apply(indexOf, detail, ['\n']);
      const id = apply(slice, detail, [0, at]);
      if (at < 0 || !apply(hasOwn, pending, [id])) return;
      const settle = pending[id];
      delete pending[id];
      settle(apply(slice, detail, [at + 1]));
    },
  ]);

  function invoke(command, args) {
    const name = toText(command);
    return new PromiseType((resolve, reject) => {
      let argsText = args === undefined || args === null ? '{}' : stringify(args);
      if (typeof argsText !== 'string') argsText = '{}';
      const id = '' + ++lastId;
      pending[id] = (reply) => {
        let answer;
        try {
          answer = reply === '' ? undefined : parse(reply);
        } catch {
          answer = undefined;
        }
        if (answer === null || typeof answer !== 'object') reject(new HostError(`the host did not answer ${name}`));
        else if (apply(hasOwn, answer, ['error'])) reject(new HostError(toText(answer.error)));
        else resolve(answer.ok);
      };
      const init = create(null);
      init.cancelable = true;
      init.detail = id + '\n' + stringify(name) + '\n' + argsText;
      // The relay takes a request by cancelling its event; one nobody took has no answer coming.
      if (apply(dispatch, target, [new CustomEventType('tolmi-bridge-request', init)])) {
        delete pending[id];
        reject(new HostError(`the host did not answer ${name}`));
      }
    });
  }

  function isArrayBuffer(value) {
    try {
      apply(byteLengthOf, value, []);
      return true;
    } catch {
      return false;
    }
  }

  // Only an ArrayBuffer (or a view of one) goes out: other bodies would reach the host as a
  // stream it cannot take.
  function bufferOf(body) {
    if (isArrayBuffer(body)) return body;
    if (isView(body)) return apply(sliceBuffer, body.buffer, [body.byteOffset, body.byteOffset + body.byteLength]);
    throw new HostError('a byte request needs an ArrayBuffer body');
  }

  async function invokeBytes(command, body, headers) {
    // Everything the caller gave is read and checked before the key is anywhere.
    const url = 'tolmi://localhost/__bridge/' + encode(toText(command));
    const buffer = bufferOf(body);
    const given = create(null);
    const names = headers === undefined || headers === null ? [] : keysOf(headers);
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      if (allowedHeaders[name] !== true) throw new HostError(`header ${name} is not allowed in a byte request`);
      given[name] = toText(headers[name]);
    }

    const sent = create(null);
    sent['X-Tolmi-Key'] = runKey;
    const checked = keysOf(given);
    for (let i = 0; i < checked.length; i++) sent[checked[i]] = given[checked[i]];
    const init = create(null);
    init.method = 'POST';
    init.body = buffer;
    init.headers = sent;
    const response = await apply(fetchOriginal, page, [url, init]);

    const type = response.headers.get('Content-Type') ?? '';
    if (!response.ok) {
      let message = `the host answered ${command} with status ${response.status}`;
      try {
        const answer = await response.json();
        if (typeof answer?.error === 'string') message = answer.error;
      } catch {
        // The status alone is all there is.
      }
      throw new HostError(message);
    }
    if (type.startsWith('application/octet-stream')) return response.arrayBuffer();
    return response.json();
  }

  Object.defineProperty(window, '__TOLMI_HOST__', {
    value: Object.freeze({ invoke, invokeBytes }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
