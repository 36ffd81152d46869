import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { api, setAuthLostHandler, startQueue } from './lib/api';
import { forgetEverything, waiting } from './lib/offline';
import { Pending } from './pending';
import { LazyScanner } from './scanlauncher';
import { clearSession, getToken, getUser, saveSession } from './lib/session';
import { lang, setLang, t, type Lang } from './lib/i18n';
import { navigate, parseHash, type Route } from './router';
import { Home } from './views/Home';
import { Login } from './views/Login';
import { SearchBox } from './views/SearchBox';
import { NotFound } from './ui';
import { Later } from './later';
import { QuickAdd } from './quickadd';
import { arrive, startScrollMemory } from './lib/scroll';
import { applyTheme, getTheme, setTheme, type Theme } from './lib/theme';
import './app.css';

function App() {
  const [route, setRoute] = useState<Route>(parseHash(location.hash));
  const [, setLangTick] = useState(0);
  const [loggedIn, setLoggedIn] = useState(Boolean(getToken()));
  const [loginMessage, setLoginMessage] = useState('');
  const [theme, setThemeState] = useState<Theme>(getTheme());
  const [scanning, setScanning] = useState(false);

  useEffect(() => {
    const onHash = () => {
      setRoute(parseHash(location.hash));
      arrive();
    };
    startScrollMemory();
    window.addEventListener('hashchange', onHash);
    const unsub = lang.subscribe(() => setLangTick((n) => n + 1));
    setAuthLostHandler((reason) => {
      clearSession();
      setLoginMessage(t(reason === 'expired' ? 'sessionExpired' : 'sessionRefused'));
      setLoggedIn(false);
    });
    // A stored token may have expired since the last visit; find out before showing data.
    if (getToken()) api.check().catch(() => {});
    return () => { window.removeEventListener('hashchange', onHash); unsub(); };
  }, []);

  useEffect(() => {
    document.title = t('appName');
    document.documentElement.lang = lang.get();
  });

  const logout = (message = '') => {
    const unsent = waiting().length;
    if (!message && unsent && !window.confirm(t('logoutPending', { n: unsent }))) return;
    clearSession();
    void forgetEverything();
    setLoginMessage(message);
    setLoggedIn(false);
  };

  let body;
  if (!loggedIn) {
    body = <Login message={loginMessage} onLogin={(token, user) => { saveSession(token, user); setLoginMessage(''); setLoggedIn(true); if (route.name === 'login') location.hash = '#/'; }} />;
  } else {
    switch (route.name) {
      // The other screens' code is loaded when first opened, so that home's script stays small.
      case 'place': body = <Later key="place" name="place" load={() => import('./views/Place').then((m) => m.PlaceView)} props={{ id: route.id }} />; break;
      case 'thing': body = <Later key="thing" name="thing" load={() => import('./views/Thing').then((m) => m.ThingView)} props={{ id: route.id }} />; break;
      case 'labels': body = <Later key="labels" name="labels" load={() => import('./views/Labels').then((m) => m.LabelsView)} props={{ id: route.id }} />; break;
      case 'tags': body = <Later key="tags" name="tags" load={() => import('./views/Tags').then((m) => m.TagsView)} props={{}} />; break;
      case 'tag': body = <Later key="tag" name="tag" load={() => import('./views/TagThings').then((m) => m.TagThingsView)} props={{ id: route.id }} />; break;
      case 'export': body = <Later key="export" name="export" load={() => import('./views/Export').then((m) => m.ExportView)} props={{}} />; break;
      case 'import': body = <Later key="import" name="import" load={() => import('./views/Import').then((m) => m.ImportView)} props={{}} />; break;
      case 'account': body = <Later key="account" name="account" load={() => import('./views/Account').then((m) => m.AccountView)} props={{ onRenamed: () => logout(t('renamedRelogin')), onSelfDeleted: () => logout(t('selfDeleted')) }} />; break;
      case 'missing': body = <NotFound page />; break;
      default: body = <Home />;
    }
  }

  const navItems: [string, string, Route['name']][] = [['#/', t('home'), 'home'], ['#/tags', t('tags'), 'tags'], ['#/export', t('export'), 'export'], ['#/import', t('importNav'), 'import'], ['#/account', t('account'), 'account']];
  return (
    <>
      <a class="skip" href="#main" onClick={(e) => { e.preventDefault(); document.getElementById('main')?.focus(); }}>{t('skip')}</a>
      <header class="top no-print">
        <a class="brand" href="#/">{t('appName')}</a>
        {loggedIn ? (
          <nav aria-label={t('nav')}>
            <ul>
              {navItems.map(([href, label, name]) => (
                <li key={href}><a href={href} aria-current={route.name === name ? 'page' : undefined}>{label}</a></li>
              ))}
            </ul>
          </nav>
        ) : null}
        {loggedIn ? <SearchBox /> : null}
        <div class="top-tools">
          <label for="lang" class="visually-hidden">{t('language')}</label>
          <select id="lang" value={lang.get()} onChange={(e) => setLang((e.currentTarget as HTMLSelectElement).value as Lang)}>
            <option value="en">English</option>
            <option value="ru">Русский</option>
          </select>
          <label for="theme" class="visually-hidden">{t('theme')}</label>
          <select id="theme" value={theme} onChange={(e) => { const v = (e.currentTarget as HTMLSelectElement).value as Theme; setTheme(v); setThemeState(v); }}>
            <option value="system">◐ {t('themeSystem')}</option>
            <option value="light">☀ {t('themeLight')}</option>
            <option value="dark">☾ {t('themeDark')}</option>
          </select>
          {loggedIn ? <button type="button" class="secondary" onClick={() => setScanning(true)}>{t('scan')}</button> : null}
          {loggedIn ? <button type="button" class="secondary" onClick={() => logout()} title={getUser()}>{t('logout')}</button> : null}
        </div>
      </header>
      {loggedIn ? <Pending /> : null}
      {scanning ? <LazyScanner title={t('scanTitle')} onClose={() => setScanning(false)} onLabel={(l) => { setScanning(false); navigate(`#/${l.kind}/${l.id}`); }} /> : null}
      <main id="main" tabIndex={-1}>{body}</main>
      {loggedIn ? <QuickAdd key={route.name === 'place' ? route.id : 0} placeId={route.name === 'place' ? route.id : null} /> : null}
    </>
  );
}

applyTheme();
startQueue();
render(<App />, document.getElementById('app')!);

// The app's files are kept by a service worker so that it opens without signal.
if ('serviceWorker' in navigator && window.isSecureContext) {
  window.addEventListener('load', () => { navigator.serviceWorker.register('./sw.js').catch(() => { /* runs without */ }); });
}
