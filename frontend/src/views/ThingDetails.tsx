// The thing screen's details (what it cost, its warranty, to whom it is lent, own fields), its
// repeat rule and the "done" of a due reminder.

import { useState } from 'preact/hooks';
import { ApiError, type Reminder } from '../lib/api';
import { formatDate, formatNumber, locale, t } from '../lib/i18n';
import { parseServerDate } from '../lib/dates';
import {
  detailsApi, MAX_FIELD_CHARS, MAX_FIELDS, parseDay, PRICE_PATTERN, REPEAT_UNITS,
  type DetailField, type DetailsInput, type RepeatUnit, type Schedule, type ThingDetails,
} from '../lib/detailsApi';
import { td } from '../lib/detailsTexts';
import { errorText, Field, LoadState, Notice, useAction, useLoad } from '../ui';
import './details.css';

function day(text: string | null): string {
  return formatDate(parseDay(text), false);
}

// The price in the browser's locale with its currency; the stored text stays exact.
export function formatPrice(price: string, currency: string | null): string {
  const n = Number(price);
  if (!Number.isFinite(n)) return price;
  if (currency) {
    try {
      return new Intl.NumberFormat(locale(), { style: 'currency', currency, maximumFractionDigits: 4 }).format(n);
    } catch { /* an unknown code: plain number and code */ }
    return `${formatNumber(n)} ${currency}`;
  }
  return new Intl.NumberFormat(locale(), { maximumFractionDigits: 4 }).format(n);
}

export function DetailsSection({ thingId, onReminderChanged }: { thingId: number; onReminderChanged: () => void }) {
  const state = useLoad(() => detailsApi.details(thingId), [thingId]);
  return (
    <section aria-labelledby="h-details">
      <h2 id="h-details">{td('details')}</h2>
      <LoadState state={state}>
        {(d) => <DetailsBody key={JSON.stringify(d)} details={d} onSaved={state.reload} onReminderChanged={onReminderChanged} />}
      </LoadState>
    </section>
  );
}

function DetailsBody({ details, onSaved, onReminderChanged }: { details: ThingDetails; onSaved: () => void; onReminderChanged: () => void }) {
  const d = details;
  const action = useAction();
  const rows: [string, string][] = [];
  if (d.quantity !== 1 || d.unit) rows.push([td('quantity'), `${formatNumber(d.quantity)}${d.unit ? ' ' + d.unit : ''}`]);
  if (d.purchase_date) rows.push([td('purchaseDate'), day(d.purchase_date)]);
  if (d.price) rows.push([td('price'), formatPrice(d.price, d.currency)]);
  if (d.warranty_until) rows.push([td('warrantyUntil'), day(d.warranty_until)]);
  if (d.model) rows.push([td('model'), d.model]);
  if (d.serial_number) rows.push([td('serialNumber'), d.serial_number]);
  for (const f of d.fields) rows.push([f.name, f.value]);
  const remind = async (on: 'warranty_until' | 'lent_until') => {
    let when = '';
    if (await action.run(async () => { when = (await detailsApi.remindFrom(d.thing_id, on)).notification_date; })) {
      action.setOk(td('reminderSetFor', { date: formatDate(parseServerDate(when)) }));
      onReminderChanged();
    }
  };
  return (
    <>
      {d.lent_to ? (
        <p class="lent" data-testid="lent">
          <strong>{d.lent_until ? td('lentLine', { who: d.lent_to, date: day(d.lent_until) }) : td('lentLineNoDate', { who: d.lent_to })}</strong>
        </p>
      ) : null}
      {rows.length === 0 && !d.notes ? <p class="muted">{td('noDetails')}</p> : (
        <dl class="details" data-testid="details">
          {rows.map(([k, v], i) => <div key={i}><dt>{k}</dt><dd>{v}</dd></div>)}
        </dl>
      )}
      {d.notes ? <p class="description">{d.notes}</p> : null}
      <div class="actions no-print">
        {d.warranty_until ? <button type="button" class="secondary" disabled={action.busy} onClick={() => remind('warranty_until')}>{td('remindWarranty')}</button> : null}
        {d.lent_until ? <button type="button" class="secondary" disabled={action.busy} onClick={() => remind('lent_until')}>{td('remindLent')}</button> : null}
      </div>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
      <div class="no-print"><EditDetails details={d} onSaved={onSaved} /></div>
    </>
  );
}

const text = (v: string) => (v.trim() ? v.trim() : null);

function EditDetails({ details, onSaved }: { details: ThingDetails; onSaved: () => void }) {
  const [v, setV] = useState({
    quantity: String(details.quantity), unit: details.unit ?? '', purchase_date: details.purchase_date ?? '',
    price: details.price ?? '', currency: details.currency ?? '', warranty_until: details.warranty_until ?? '',
    serial_number: details.serial_number ?? '', model: details.model ?? '', notes: details.notes ?? '',
    lent_to: details.lent_to ?? '', lent_until: details.lent_until ?? '',
  });
  const [fields, setFields] = useState<DetailField[]>(details.fields);
  const action = useAction();
  const set = (k: keyof typeof v) => (value: string) => setV({ ...v, [k]: value });
  const dateInput = (k: 'purchase_date' | 'warranty_until' | 'lent_until', label: string) => (
    <label class="field" for={`d-${k}`}>
      <span>{label}</span>
      <input id={`d-${k}`} type="date" value={v[k]} onInput={(e) => set(k)((e.currentTarget as HTMLInputElement).value)} />
    </label>
  );
  return (
    <details class="edit">
      <summary>{td('editDetails')}</summary>
      <form class="stack-form" onSubmit={async (e) => {
        e.preventDefault();
        const body: DetailsInput = {
          quantity: v.quantity.trim() === '' ? 1 : Number(v.quantity), unit: text(v.unit),
          purchase_date: text(v.purchase_date), price: text(v.price), currency: text(v.currency.toUpperCase()),
          warranty_until: text(v.warranty_until), serial_number: text(v.serial_number), model: text(v.model),
          notes: text(v.notes), lent_to: text(v.lent_to), lent_until: text(v.lent_until),
          fields: fields.filter((f) => f.name.trim()).map((f) => ({ name: f.name.trim(), value: f.value })),
        };
        if (await action.run(() => detailsApi.saveDetails(details.thing_id, body), (err) => (err instanceof ApiError && err.kind === 'refused' ? td('errDetails') : errorText(err)))) onSaved();
      }}>
        <label class="field" for="d-quantity">
          <span>{td('quantity')}</span>
          <input id="d-quantity" type="number" min={0} step={1} value={v.quantity} onInput={(e) => set('quantity')((e.currentTarget as HTMLInputElement).value)} />
        </label>
        <Field id="d-unit" label={td('unit')} value={v.unit} onInput={set('unit')} maxLength={50} />
        {dateInput('purchase_date', td('purchaseDate'))}
        <label class="field" for="d-price">
          <span>{td('price')}</span>
          <input id="d-price" type="text" inputMode="decimal" pattern={PRICE_PATTERN} value={v.price} placeholder="1299.90"
            onInput={(e) => set('price')((e.currentTarget as HTMLInputElement).value.replace(',', '.'))} />
        </label>
        <label class="field" for="d-currency">
          <span>{td('currency')}</span>
          <input id="d-currency" type="text" pattern="[A-Za-z]{3}" maxLength={3} value={v.currency}
            onInput={(e) => set('currency')((e.currentTarget as HTMLInputElement).value.toUpperCase())} />
        </label>
        {dateInput('warranty_until', td('warrantyUntil'))}
        <Field id="d-model" label={td('model')} value={v.model} onInput={set('model')} maxLength={200} />
        <Field id="d-serial" label={td('serialNumber')} value={v.serial_number} onInput={set('serial_number')} maxLength={200} />
        <Field id="d-lent-to" label={td('lentTo')} value={v.lent_to} onInput={set('lent_to')} maxLength={200} />
        {dateInput('lent_until', td('lentUntil'))}
        <Field id="d-notes" label={td('notes')} value={v.notes} onInput={set('notes')} multiline />
        <fieldset>
          <legend>{td('ownFields')}</legend>
          {fields.map((f, i) => (
            <div class="inline-form" key={i}>
              <Field id={`d-field-name-${i}`} label={td('fieldName')} value={f.name} maxLength={MAX_FIELD_CHARS}
                onInput={(name) => setFields(fields.map((x, j) => (j === i ? { ...x, name } : x)))} />
              <Field id={`d-field-value-${i}`} label={td('fieldValue')} value={f.value} maxLength={MAX_FIELD_CHARS}
                onInput={(value) => setFields(fields.map((x, j) => (j === i ? { ...x, value } : x)))} />
              <button type="button" class="secondary" aria-label={td('removeField', { n: i + 1 })}
                onClick={() => setFields(fields.filter((_, j) => j !== i))}>×</button>
            </div>
          ))}
          {fields.length < MAX_FIELDS ? (
            <button type="button" class="secondary" onClick={() => setFields([...fields, { name: '', value: '' }])}>{td('addField')}</button>
          ) : null}
        </fieldset>
        <button type="submit" disabled={action.busy}>{t('save')}</button>
        <Notice kind="error">{action.error}</Notice>
      </form>
    </details>
  );
}

// "Repeat every …" and "Done" beside the thing's reminder.
export function RepeatSection({ thingId, reminder, onChanged }: { thingId: number; reminder: Reminder | null; onChanged: () => void }) {
  // Wrapped: a thing without a rule loads as null, which LoadState would take for "still loading".
  const state = useLoad(async () => ({ schedule: await detailsApi.schedule(thingId) }), [thingId]);
  return (
    <LoadState state={state}>
      {({ schedule: s }) => <RepeatBody key={s ? `${s.every}${s.unit}` : 'none'} thingId={thingId} schedule={s} reminder={reminder}
        onChanged={() => { state.reload(); onChanged(); }} />}
    </LoadState>
  );
}

function RepeatBody({ thingId, schedule, reminder, onChanged }: { thingId: number; schedule: Schedule | null; reminder: Reminder | null; onChanged: () => void }) {
  const [every, setEvery] = useState(String(schedule?.every ?? 1));
  const [unit, setUnit] = useState<RepeatUnit>(schedule?.unit ?? 'months');
  const action = useAction();
  const current = reminder ? parseServerDate(reminder.notification_date) : null;
  const due = current !== null && current.getTime() <= Date.now();
  return (
    <div class="repeat">
      <p data-testid="repeat">{schedule ? td('repeatLine', { n: formatNumber(schedule.every), unit: td(schedule.unit) }) : td('noRepeat')}</p>
      {reminder && due ? (
        <button type="button" disabled={action.busy} onClick={async () => {
          let next = '';
          if (await action.run(async () => { next = (await detailsApi.done(thingId)).notification_date ?? ''; })) {
            action.setOk(next ? td('doneMoved', { date: formatDate(parseServerDate(next)) }) : td('doneRemoved'));
            onChanged();
          }
        }}>{td('done')}</button>
      ) : null}
      <form class="inline-form no-print" onSubmit={async (e) => {
        e.preventDefault();
        if (await action.run(() => detailsApi.saveSchedule(thingId, Number(every), unit))) onChanged();
      }}>
        <label class="field" for="repeat-every">
          <span>{td('repeatEvery')}</span>
          <input id="repeat-every" type="number" min={1} max={1000} step={1} value={every} required
            onInput={(e) => setEvery((e.currentTarget as HTMLInputElement).value)} />
        </label>
        <label class="field" for="repeat-unit">
          <span>{td('unit')}</span>
          <select id="repeat-unit" value={unit} onChange={(e) => setUnit((e.currentTarget as HTMLSelectElement).value as RepeatUnit)}>
            {REPEAT_UNITS.map((u) => <option key={u} value={u}>{td(u)}</option>)}
          </select>
        </label>
        <button type="submit" disabled={action.busy || !(Number(every) >= 1)}>{td('setRepeat')}</button>
        {schedule ? (
          <button type="button" class="secondary" disabled={action.busy}
            onClick={async () => { if (await action.run(() => detailsApi.removeSchedule(thingId))) onChanged(); }}>{td('removeRepeat')}</button>
        ) : null}
      </form>
      <Notice kind="error">{action.error}</Notice>
      <Notice kind="ok">{action.ok}</Notice>
    </div>
  );
}
