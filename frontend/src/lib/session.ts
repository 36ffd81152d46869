// The login token, kept across reloads in this browser's storage.
const KEY = 'nookery.token';
const USER_KEY = 'nookery.user';

function store(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function getToken(): string | null {
  return store()?.getItem(KEY) ?? null;
}
export function getUser(): string {
  return store()?.getItem(USER_KEY) ?? '';
}
export function saveSession(token: string, user: string) {
  store()?.setItem(KEY, token);
  store()?.setItem(USER_KEY, user);
}
export function clearSession() {
  store()?.removeItem(KEY);
  store()?.removeItem(USER_KEY);
}
