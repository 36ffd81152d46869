import { useState } from 'preact/hooks';
import { api } from '../lib/api';
import { getUser } from '../lib/session';
import { t } from '../lib/i18n';
import { errorText, Field, Notice, useAction } from '../ui';

export function AccountView({ onRenamed }: { onRenamed: () => void }) {
  return (
    <>
      <h1>{t('account')}</h1>
      <p>{t('loggedInAs', { name: getUser() })}</p>
      <ChangeAccount onRenamed={onRenamed} />
      <AddUser />
    </>
  );
}

function AddUser() {
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const action = useAction();
  return (
    <form class="stack-form" onSubmit={async (e) => {
      e.preventDefault();
      const who = name.trim();
      if (await action.run(() => api.addUser(who, password), (err) => errorText(err, { server: 'errTakenName' }), t('addUserDone', { name: who }))) {
        setName('');
        setPassword('');
      }
    }}>
      <h2>{t('addUser')}</h2>
      <Field id="add-user-name" label={t('username')} value={name} onInput={setName} required autocomplete="off" />
      <Field id="add-user-password" label={t('password')} type="password" value={password} onInput={setPassword} required autocomplete="new-password" />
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
