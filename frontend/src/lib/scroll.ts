// Scroll memory per history entry: each entry gets a key in history.state, and Back puts the page
// where it was once the screen's data has made it tall enough again.
const STORE = 'nookery.scroll';
let positions: Record<string, number> = {};
try { positions = JSON.parse(sessionStorage.getItem(STORE) ?? '{}') ?? {}; } catch { positions = {}; }
let restoring = false;
let saveTimer: number | undefined;

const currentKey = (): string | null => {
  const s = history.state as { nk?: string } | null;
  return s && typeof s.nk === 'string' ? s.nk : null;
};

function persist() {
  window.clearTimeout(saveTimer);
  saveTimer = window.setTimeout(() => {
    try { sessionStorage.setItem(STORE, JSON.stringify(positions)); } catch { /* storage may be off */ }
  }, 200);
}

export function startScrollMemory() {
  if ('scrollRestoration' in history) history.scrollRestoration = 'manual';
  window.addEventListener('scroll', () => {
    const k = currentKey();
    if (k && !restoring) { positions[k] = window.scrollY; persist(); }
  }, { passive: true });
  arrive();
}

// Called on every route change: a new entry starts at the top, a revisited one where it was left.
export function arrive() {
  const k = currentKey();
  if (k === null) {
    history.replaceState({ ...(history.state ?? {}), nk: `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}` }, '');
    window.scrollTo(0, 0);
    return;
  }
  const y = positions[k] ?? 0;
  if (y <= 0) { window.scrollTo(0, 0); return; }
  restoring = true;
  const until = performance.now() + 4000;
  const stop = () => { restoring = false; window.removeEventListener('wheel', stop); window.removeEventListener('touchstart', stop); window.removeEventListener('keydown', stop); };
  window.addEventListener('wheel', stop, { passive: true });
  window.addEventListener('touchstart', stop, { passive: true });
  window.addEventListener('keydown', stop);
  const tick = () => {
    if (!restoring) return;
    const room = document.documentElement.scrollHeight - window.innerHeight;
    if (room >= y || performance.now() > until) {
      window.scrollTo(0, Math.min(y, Math.max(0, room)));
      stop();
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}
