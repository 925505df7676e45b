// The host's bridge object, injected into the main frame of the host's own pages before their
// scripts run. It carries this run's key in its closure: the page reaches the host through
// window.__TOLMI_HOST__ and never sees the key. Everything it relies on is taken now, before a
// page script could replace it.
(() => {
  'use strict';
  const runKey = '__TOLMI_RUN_KEY__';
  const handler = window.webkit?.messageHandlers?.tolmiBridge;
  if (!handler || window.__TOLMI_HOST__) return;

  const post = handler.postMessage.bind(handler);
  const fetchOriginal = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const HostError = Error;
  const isView = ArrayBuffer.isView;
  const sliceBuffer = Function.prototype.call.bind(ArrayBuffer.prototype.slice);
  const allowedHeaders = new Set(['X-Tolmi-Path', 'X-Tolmi-Options', 'X-Tolmi-Args']);

  async function invoke(command, args) {
    const reply = await post(stringify({ key: runKey, command: String(command), args: args ?? {} }));
    if (typeof reply !== 'string') throw new HostError(`the host did not answer ${command}`);
    const answer = parse(reply);
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw new HostError(String(answer.error));
    return answer.ok;
  }

  // Only an ArrayBuffer (or a view of one) goes out: other bodies would reach the host as a
  // stream it cannot take.
  function bufferOf(body) {
    if (body instanceof ArrayBuffer) return body;
    if (isView(body)) return sliceBuffer(body.buffer, body.byteOffset, body.byteOffset + body.byteLength);
    throw new HostError('a byte request needs an ArrayBuffer body');
  }

  async function invokeBytes(command, body, headers) {
    const sent = { 'X-Tolmi-Key': runKey };
    for (const [name, value] of Object.entries(headers ?? {})) {
      if (!allowedHeaders.has(name)) throw new HostError(`header ${name} is not allowed in a byte request`);
      sent[name] = String(value);
    }
    const response = await fetchOriginal(`tolmi://localhost/__bridge/${encode(String(command))}`, {
      method: 'POST',
      body: bufferOf(body),
      headers: sent,
    });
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
