import { useState } from 'preact/hooks';
import { api, ApiError, type User } from '../lib/api';
import { getUser } from '../lib/session';
import { formatDate, t } from '../lib/i18n';
import { parseServerDate } from '../lib/dates';
import { CalendarFeedSection } from './CalendarFeed';
import { errorText, Field, Notice, useAction, useLoad, loadErrorText } from '../ui';

// The app asks more of a new password than the service does: a household's data sits behind it.
export const MIN_PASSWORD = 10;

export function AccountView({ onRenamed, onSelfDeleted }: { onRenamed: () => void; onSelfDeleted: () => void }) {
  // An older service has no user list: the screen then simply goes without it.
  const users = useLoad(async () => {
    try { return await api.users(); } catch (e) { if (e instanceof ApiError && (e.kind === 'notFound' || e.status === 405)) return null; throw e; }
  }, []);
  return (
    <>
      <h1>{t('account')}</h1>
      <p>{t('loggedInAs', { name: getUser() })}</p>
      <ChangeAccount onRenamed={onRenamed} />
      <CalendarFeedSection />
      <AddUser known={users.data ?? null} onAdded={users.reload} />
      {users.data ? <UserList users={users.data} onDone={users.reload} onSelfDeleted={onSelfDeleted} /> : null}
      {users.error ? <Notice kind="error">{loadErrorText(users.error)}</Notice> : null}
    </>
  );
}

function UserList({ users, onDone, onSelfDeleted }: { users: User[]; onDone: () => void; onSelfDeleted: () => void }) {
  const action = useAction();
  const me = getUser();
  const last = users.length <= 1;
  return (
    <section aria-labelledby="h-users">
      <h2 id="h-users">{t('users')}</h2>
      {users.length === 0 ? <p class="muted">{t('noUsers')}</p> : (
        <ul class="list" data-testid="users">
          {users.map((u) => (
            <li key={u.id} class="user-row">
              <span><strong>{u.username}</strong> {u.username === me ? <span class="muted">{t('you')}</span> : null}{' '}
                <span class="muted">{t('userSince', { date: formatDate(parseServerDate(u.created_at), false) || u.created_at })}</span></span>
              <button type="button" class="danger-button" disabled={action.busy || last} aria-label={t('deleteUser', { name: u.username })}
                title={last ? t('lastUser') : undefined}
                onClick={async () => {
                  const self = u.username === me;
                  if (!window.confirm(t(self ? 'confirmDeleteSelf' : 'confirmDeleteUser', { name: u.username }))) return;
                  const ok = await action.run(() => api.deleteUser(u.id), (e) => errorText(e, { refused: 'lastUser' }), t('userDeleted', { name: u.username }));
                  if (!ok) return;
                  if (self) onSelfDeleted();
                  else onDone();
                }}>{t('delete')}</button>
            </li>
          ))}
        </ul>
      )}
      {last ? <p class="hint">{t('lastUser')}</p> : null}
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </section>
  );
}

function AddUser({ known, onAdded }: { known: User[] | null; onAdded: () => void }) {
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const action = useAction();
  const taken = (who: string) => known?.some((u) => u.username === who) ?? false;
  return (
    <form class="stack-form" onSubmit={async (e) => {
      e.preventDefault();
      const who = name.trim();
      if (taken(who)) return action.setError(t('errNameTaken', { name: who }));
      if ([...password].length < MIN_PASSWORD) return action.setError(t('passwordMin', { n: MIN_PASSWORD }));
      const ok = await action.run(() => api.addUser(who, password), async (err) => {
        if (!(err instanceof ApiError) || err.kind !== 'server') return errorText(err);
        // A taken name is answered 409 (a bare 500 by older services): look whether the name is there now.
        try {
          if ((await api.users()).some((u) => u.username === who)) return t('errNameTaken', { name: who });
        } catch { /* no list: say what may have happened */ }
        return t('errTakenName');
      }, t('addUserDone', { name: who }));
      if (ok) {
        setName('');
        setPassword('');
        onAdded();
      }
    }}>
      <h2>{t('addUser')}</h2>
      <Field id="add-user-name" label={t('username')} value={name} onInput={setName} required autocomplete="off" />
      <Field id="add-user-password" label={t('password')} type="password" value={password} onInput={setPassword} required autocomplete="new-password" />
      <p class="hint">{t('passwordHint', { n: MIN_PASSWORD })}</p>
      <button type="submit" disabled={action.busy || !name.trim() || !password}>{t('add')}</button>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </form>
  );
}

function ChangeAccount({ onRenamed }: { onRenamed: () => void }) {
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const action = useAction();
  return (
    <form class="stack-form" onSubmit={async (e) => {
      e.preventDefault();
      const newName = name.trim();
      if (!newName && !password) return action.setError(t('nothingToChange'));
      if (password !== repeat) return action.setError(t('passwordsDiffer'));
      if (password && [...password].length < MIN_PASSWORD) return action.setError(t('passwordMin', { n: MIN_PASSWORD }));
      const body: { username?: string; password?: string } = {};
      if (newName) body.username = newName;
      if (password) body.password = password;
      const ok = await action.run(() => api.updateUser(body), (err) => errorText(err, { server: 'errTakenName' }), t('passwordChanged'));
      if (!ok) return;
      setPassword('');
      setRepeat('');
      // The token still names the old user: the service wants a new login after a rename.
      if (newName) onRenamed();
    }}>
      <h2>{t('changeAccount')}</h2>
      <Field id="me-name" label={t('newUsername')} value={name} onInput={setName} autocomplete="username" />
      <Field id="me-password" label={t('newPassword')} type="password" value={password} onInput={setPassword} autocomplete="new-password" />
      <Field id="me-repeat" label={t('repeatPassword')} type="password" value={repeat} onInput={setRepeat} autocomplete="new-password" />
      <button type="submit" disabled={action.busy}>{t('save')}</button>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </form>
  );
}
