// Texts of the details, repeat, upcoming and calendar parts, in the languages of i18n.ts.
import { lang } from './i18n';

const en = {
  details: 'Details', noDetails: 'Nothing recorded yet.', editDetails: 'Edit details',
  quantity: 'Quantity', unit: 'Unit', purchaseDate: 'Bought on', price: 'Price', currency: 'Currency (e.g. EUR)',
  warrantyUntil: 'Warranty until', serialNumber: 'Serial number', model: 'Model', notes: 'Notes',
  lentTo: 'Lent to', lentUntil: 'Due back on', lentLine: 'Lent to {who} until {date}', lentLineNoDate: 'Lent to {who}',
  ownFields: 'Own fields', fieldName: 'Name', fieldValue: 'Value', addField: 'New field', removeField: 'Remove field {n}',
  remindWarranty: 'Remind me when the warranty ends', remindLent: 'Remind me when it is due back',
  reminderSetFor: 'Reminder set for {date}.',
  repeat: 'Repeat', repeatEvery: 'Repeat every', repeatLine: 'Repeats every {n} {unit}', noRepeat: 'Does not repeat.',
  setRepeat: 'Set repeat', removeRepeat: 'Stop repeating',
  days: 'days', weeks: 'weeks', months: 'months', years: 'years',
  done: 'Done', doneMoved: 'Done. Next time: {date}.', doneRemoved: 'Done. The reminder was removed.',
  upcoming: 'Coming up (30 days)', noUpcoming: 'Nothing in the next 30 days.', repeats: 'repeats',
  calendar: 'Calendar feed', calendarHint: 'Subscribe your calendar to a secret link to see every reminder there. Anyone with the link can read the reminders: revoke it if it leaks.',
  calendarNone: 'No calendar link yet.', calendarActive: 'A calendar link exists (made {date}). It is shown only once; create a new one if you need it again.',
  calendarCreate: 'Create a calendar link', calendarRecreate: 'Create a new link (the old one stops working)',
  calendarRevoke: 'Revoke the link', calendarCopy: 'Copy', calendarCopied: 'Copied.', calendarAddress: 'Calendar link',
  calendarShownOnce: 'Copy it now: it is not shown again.', calendarOpen: 'Open in the calendar app',
  calendarPhone: 'On a phone: iPhone — Settings › Calendar › Accounts › Add Account › Other › Add Subscribed Calendar, paste the link. Android — open Google Calendar on the web, Other calendars › From URL, paste the link; it then shows on the phone.',
  confirmRevoke: 'Revoke the calendar link? Calendars subscribed to it stop updating.',
  errDetails: 'The details were refused: check the dates, the price (digits, a dot and up to 4 decimals) and the currency code.',
};
type Key = keyof typeof en;

const ru: Record<Key, string> = {
  details: 'Подробности', noDetails: 'Пока ничего не записано.', editDetails: 'Изменить подробности',
  quantity: 'Количество', unit: 'Единица', purchaseDate: 'Куплено', price: 'Цена', currency: 'Валюта (например, RUB)',
  warrantyUntil: 'Гарантия до', serialNumber: 'Серийный номер', model: 'Модель', notes: 'Заметки',
  lentTo: 'Кому одолжено', lentUntil: 'Вернуть до', lentLine: 'Одолжено: {who}, до {date}', lentLineNoDate: 'Одолжено: {who}',
  ownFields: 'Свои поля', fieldName: 'Название', fieldValue: 'Значение', addField: 'Добавить поле', removeField: 'Убрать поле {n}',
  remindWarranty: 'Напомнить, когда кончится гарантия', remindLent: 'Напомнить, когда вернуть',
  reminderSetFor: 'Напоминание на {date}.',
  repeat: 'Повтор', repeatEvery: 'Повторять каждые', repeatLine: 'Повторяется каждые {n} {unit}', noRepeat: 'Не повторяется.',
  setRepeat: 'Задать повтор', removeRepeat: 'Не повторять',
  days: 'дн.', weeks: 'нед.', months: 'мес.', years: 'г.',
  done: 'Сделано', doneMoved: 'Сделано. В следующий раз: {date}.', doneRemoved: 'Сделано. Напоминание убрано.',
  upcoming: 'Скоро (30 дней)', noUpcoming: 'В ближайшие 30 дней ничего.', repeats: 'повтор',
  calendar: 'Календарь', calendarHint: 'Подпишите свой календарь на этот секретный адрес, чтобы видеть там все напоминания. Любой, у кого есть адрес, может их читать: отзовите его, если он утёк.',
  calendarNone: 'Адреса пока нет.', calendarActive: 'Адрес есть (создан {date}). Он показывается только один раз; если нужен снова — создайте новый.',
  calendarCreate: 'Создать адрес', calendarRecreate: 'Создать новый адрес (старый перестанет работать)',
  calendarRevoke: 'Отозвать адрес', calendarCopy: 'Копировать', calendarCopied: 'Скопировано.', calendarAddress: 'Адрес календаря',
  calendarShownOnce: 'Скопируйте сейчас: больше он не покажется.', calendarOpen: 'Открыть в календаре',
  calendarPhone: 'На телефоне: iPhone — Настройки › Календарь › Учётные записи › Добавить › Другое › Подписной календарь, вставьте адрес. Android — откройте Google Календарь в браузере, Другие календари › Добавить по URL, вставьте адрес; он появится и на телефоне.',
  confirmRevoke: 'Отозвать адрес? Подписанные календари перестанут обновляться.',
  errDetails: 'Подробности не приняты: проверьте даты, цену (цифры, точка и до 4 знаков после неё) и код валюты.',
};

const dicts: Record<string, Record<Key, string>> = { en, ru };

export function td(key: Key, vars?: Record<string, string | number>): string {
  let s = (dicts[lang.get()] ?? en)[key] ?? en[key];
  for (const [k, v] of Object.entries(vars ?? {})) s = s.split(`{${k}}`).join(String(v));
  return s;
}
