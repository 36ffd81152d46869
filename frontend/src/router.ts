// Hash routes, so that the app needs nothing from the server but its files and works under any sub-path.
export type Route =
  | { name: 'home' } | { name: 'login' } | { name: 'tags' } | { name: 'export' } | { name: 'account' } | { name: 'import' }
  | { name: 'place'; id: number } | { name: 'thing'; id: number } | { name: 'labels'; id: number } | { name: 'tag'; id: number }
  | { name: 'missing' };

export function parseHash(hash: string): Route {
  const parts = hash.replace(/^#\/?/, '').split('/').filter(Boolean);
  if (parts.length === 0) return { name: 'home' };
  const [head, arg] = parts;
  if (parts.length === 1 && (head === 'login' || head === 'tags' || head === 'export' || head === 'account' || head === 'import')) return { name: head };
  if (parts.length === 2 && (head === 'place' || head === 'thing' || head === 'labels' || head === 'tag') && /^\d+$/.test(arg)) {
    return { name: head, id: Number(arg) };
  }
  return { name: 'missing' };
}

export function navigate(hash: string) {
  if (location.hash === hash) window.dispatchEvent(new HashChangeEvent('hashchange'));
  else location.hash = hash;
}
