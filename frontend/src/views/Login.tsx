import { useState } from 'preact/hooks';
import { api } from '../lib/api';
import { t } from '../lib/i18n';
import { errorText, Field, Notice, useAction } from '../ui';

export function Login({ message, onLogin }: { message: string; onLogin: (token: string, user: string) => void }) {
  const [name, setName] = useState('');
  const [password, setPassword] = useState('');
  const action = useAction();
  return (
    <form class="stack-form login" onSubmit={async (e) => {
      e.preventDefault();
      let token = '';
      // Login does not trim, and neither do we: the name is sent as typed.
      const ok = await action.run(async () => { token = (await api.login(name, password)).token; }, (err) => errorText(err, { refused: 'loginFailed' }));
      if (ok) onLogin(token, name);
    }}>
      <h1>{t('loginTitle')}</h1>
      <Notice kind="info">{action.error ? '' : message}</Notice>
      <Field id="login-name" label={t('username')} value={name} onInput={setName} required autocomplete="username" />
      <Field id="login-password" label={t('password')} type="password" value={password} onInput={setPassword} required autocomplete="current-password" />
      <button type="submit" disabled={action.busy || !name || !password}>{t('loginButton')}</button>
      <Notice kind="error">{action.error}</Notice>
    </form>
  );
}
