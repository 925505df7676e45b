// The page's alert becomes the host's message box: the text goes to dialog.message and alert
// returns at once, so the page's script goes on while the box is shown.
(() => {
  'use strict';
  const host = window.__TOLMI_HOST__;
  if (!host) return;
  const toText = String;
  window.alert = function alert(...args) {
    const message = args.length === 0 ? '' : toText(args[0]);
    host.invoke('dialog.message', { message }).catch(() => {});
  };
})();
