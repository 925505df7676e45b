// Run by the host once in the page it loaded again after the web view's process ended: tells the
// user, in the page, why the window started over. Lives outside the app's root, so the app's own
// rendering leaves it alone; the user closes it.
(() => {
  'use strict';
  if (!document.body || document.getElementById('tolmi-reload-notice')) return;
  const notice = document.createElement('div');
  notice.id = 'tolmi-reload-notice';
  notice.setAttribute('role', 'status');
  notice.style.cssText = [
    'position: fixed',
    'left: 50%',
    'bottom: 1.5rem',
    'transform: translateX(-50%)',
    'z-index: 2147483647',
    'display: flex',
    'align-items: center',
    'gap: 0.75rem',
    'max-width: 36rem',
    'padding: 0.75rem 1rem',
    'border-radius: 0.5rem',
    'background: #1f2937',
    'color: #f9fafb',
    'font: 14px/1.4 system-ui, sans-serif',
    'box-shadow: 0 4px 12px rgba(0, 0, 0, 0.25)',
  ].join(';');
  const text = document.createElement('span');
  text.textContent = 'The window had to be reloaded because its page stopped unexpectedly.';
  const close = document.createElement('button');
  close.type = 'button';
  close.textContent = '\u00d7';
  close.setAttribute('aria-label', 'Dismiss');
  close.style.cssText = 'border: 0; background: transparent; color: inherit; font-size: 18px; cursor: pointer';
  close.addEventListener('click', () => notice.remove());
  notice.append(text, close);
  document.body.append(notice);
})();
