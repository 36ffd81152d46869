// Account: the secret calendar feed address, with copy, revoke and recreate.

import { useState } from 'preact/hooks';
import { formatDate } from '../lib/i18n';
import { parseServerDate } from '../lib/dates';
import { detailsApi, feedUrl, webcalUrl } from '../lib/detailsApi';
import { td } from '../lib/detailsTexts';
import { LoadState, Notice, useAction, useLoad } from '../ui';

export function CalendarFeedSection() {
  const state = useLoad(() => detailsApi.feed(), []);
  // Only the answer that made the address holds it: the service keeps nothing to show again.
  const [address, setAddress] = useState('');
  const action = useAction();
  const make = async () => {
    let path = '';
    if (await action.run(async () => { path = (await detailsApi.createFeed()).path; })) {
      setAddress(feedUrl(path));
      state.reload();
    }
  };
  return (
    <section aria-labelledby="h-calendar">
      <h2 id="h-calendar">{td('calendar')}</h2>
      <p class="muted">{td('calendarHint')}</p>
      <LoadState state={state}>
        {(feed) => (
          <>
            {address ? (
              <div class="feed-address">
                <label class="field" for="feed-url">
                  <span>{td('calendarAddress')}</span>
                  <input id="feed-url" type="text" readOnly value={address} data-testid="feed-url"
                    onFocus={(e) => (e.currentTarget as HTMLInputElement).select()} />
                </label>
                <p class="muted">{td('calendarShownOnce')}</p>
                <div class="actions">
                  <button type="button" onClick={async () => {
                    try { await navigator.clipboard.writeText(address); action.setOk(td('calendarCopied')); } catch { /* selected instead */ }
                    (document.getElementById('feed-url') as HTMLInputElement | null)?.select();
                  }}>{td('calendarCopy')}</button>
                  <a class="button secondary" href={webcalUrl(address)}>{td('calendarOpen')}</a>
                </div>
              </div>
            ) : feed.active ? (
              <p>{td('calendarActive', { date: formatDate(parseServerDate(feed.created_at ?? '')) })}</p>
            ) : <p class="muted">{td('calendarNone')}</p>}
            <div class="actions">
              <button type="button" disabled={action.busy} onClick={make}>{feed.active ? td('calendarRecreate') : td('calendarCreate')}</button>
              {feed.active ? (
                <button type="button" class="danger-button" disabled={action.busy} onClick={async () => {
                  if (!window.confirm(td('confirmRevoke'))) return;
                  if (await action.run(() => detailsApi.revokeFeed())) { setAddress(''); state.reload(); }
                }}>{td('calendarRevoke')}</button>
              ) : null}
            </div>
            <p class="muted small">{td('calendarPhone')}</p>
          </>
        )}
      </LoadState>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </section>
  );
}
