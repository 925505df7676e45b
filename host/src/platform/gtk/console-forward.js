// Test build only: hands the page's console messages to the host, which writes them to its
// error output.
(() => {
  const handler = window.webkit?.messageHandlers?.tolmiConsole;
  if (!handler) return;
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      try {
        handler.postMessage(level + ': ' + args.map((a) => (typeof a === 'string' ? a : String(a))).join(' '));
      } catch {
        // A message that cannot be turned into text is only shown on the page's own console.
      }
      original(...args);
    };
  }
  window.addEventListener('error', (event) => handler.postMessage('uncaught: ' + event.message));
  window.addEventListener('unhandledrejection', (event) =>
    handler.postMessage('unhandled rejection: ' + String(event.reason)),
  );
})();
