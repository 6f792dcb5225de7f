// Loads shared by every preview of the page: one pending or finished load per address, failures included,
// kept for the page's lifetime, so an address is fetched once and a failed one fails again at once.
export function sharedLoader<T>(load: (address: string) => Promise<T>): (address: string) => Promise<T> {
  const loads = new Map<string, Promise<T>>();
  return (address) => {
    let pending = loads.get(address);
    if (!pending) {
      pending = load(address);
      // The cached promise may fail before anyone awaits it; that is not an unhandled failure.
      pending.catch(() => {});
      loads.set(address, pending);
    }
    return pending;
  };
}

// A 1 x 1 transparent PNG.
export const TRANSPARENT_PIXEL =
  'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR42mNgAAIAAAUAAen63NgAAAAASUVORK5CYII=';

// Pictures a model may name for its default skin or cape are never fetched: they become a transparent pixel.
export function modelResourceAddress(address: string): string {
  const lower = address.toLowerCase();
  return lower.endsWith('steve.png') || lower.endsWith('cape') ? TRANSPARENT_PIXEL : address;
}
