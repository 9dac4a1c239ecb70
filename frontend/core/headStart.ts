// Requests a route's loader starts while its view's module is still loading, handed to the view
// when it opens, so the first answer does not wait for the module. Each is taken at most once;
// one that no view took is dropped when the next navigation begins, so a view opened later never
// shows an old answer.
const started = new Map<string, Promise<unknown>>();

export function startEarly<T>(key: string, request: () => Promise<T>): void {
  if (!started.has(key)) started.set(key, request());
}

/** The request started early under `key`, once; null when there is none. */
export function takeEarly<T>(key: string): Promise<T> | null {
  const request = started.get(key) as Promise<T> | undefined;
  started.delete(key);
  return request ?? null;
}

export function dropEarly(): void {
  started.clear();
}
