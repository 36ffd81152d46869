// A screen whose code is fetched when it is first opened. Each piece is fetched once per page;
// a piece that cannot be fetched (no signal, and not kept by the service worker) says so.
import type { ComponentType } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';
import { t } from './lib/i18n';
import { Notice } from './ui';

const loaded = new Map<string, unknown>();

export function Later<P extends object>({ name, load, props }: { name: string; load: () => Promise<ComponentType<P>>; props: P }) {
  const [View, setView] = useState<ComponentType<P> | null>(() => (loaded.get(name) as ComponentType<P> | undefined) ?? null);
  const [failed, setFailed] = useState(false);
  // Asked for as the screen is put in, not after the next paint.
  useLayoutEffect(() => {
    if (View) return;
    let live = true;
    load().then((c) => { loaded.set(name, c); if (live) setView(() => c); }, () => { if (live) setFailed(true); });
    return () => { live = false; };
  }, [name]);
  if (View) return <View {...props} />;
  if (failed) {
    return (
      <div>
        <Notice kind="error">{t('errViewLoad')}</Notice>
        {/* The browser keeps a failed module as failed: only a new page asks for it again. */}
        <button type="button" onClick={() => location.reload()}>{t('retry')}</button>
      </div>
    );
  }
  return <p class="muted" role="status">{t('loading')}</p>;
}
