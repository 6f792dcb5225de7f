// The window holds nothing but the page: Tab from the page's last control goes on to its first (and
// Shift+Tab from the first to the last) instead of leaving the focus on the document, where nothing shows
// it. Dialogs that keep the focus inside themselves handle Tab first; their handled keys are left alone.
const TABBABLE = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'summary',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

// The controls Tab reaches, in document order: shown, not inside a closed disclosure (its summary aside).
export function tabbableControls(root: Document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((element) => {
    if (element.tabIndex < 0 || element.getClientRects().length === 0) return false;
    const closed = element.parentElement?.closest('details:not([open])');
    return !closed || (element.tagName === 'SUMMARY' && element.parentElement === closed);
  });
}

export function installFocusWrap(root: Document = document): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Tab' || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
    const order = tabbableControls(root);
    if (order.length === 0) return;
    const active = root.activeElement;
    const next = event.shiftKey ? (active === order[0] ? order[order.length - 1] : null) : active === order[order.length - 1] ? order[0] : null;
    if (!next) return;
    event.preventDefault();
    next.focus();
  };
  root.addEventListener('keydown', onKey);
  return () => root.removeEventListener('keydown', onKey);
}
