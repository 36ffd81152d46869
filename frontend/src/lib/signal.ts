// A tiny observable value, enough to re-render the app when the language changes.
export interface Signal<T> { get(): T; set(v: T): void; subscribe(fn: () => void): () => void; }

export function signal<T>(initial: T): Signal<T> {
  let value = initial;
  const subs = new Set<() => void>();
  return {
    get: () => value,
    set: (v: T) => { value = v; subs.forEach((fn) => fn()); },
    subscribe: (fn) => { subs.add(fn); return () => subs.delete(fn); },
  };
}
