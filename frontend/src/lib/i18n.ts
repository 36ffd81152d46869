// English and Russian texts. The language follows the browser until the user picks one.
import { signal } from './signal';

const en = {
  appName: 'Nookery',
  skip: 'Skip to content',
  nav: 'Main',
  home: 'Home', tags: 'Tags', export: 'Export', account: 'Account', logout: 'Log out',
  language: 'Language',
  loading: 'Loading…',
  save: 'Save', cancel: 'Cancel', delete: 'Delete', add: 'Add', rename: 'Rename', move: 'Move', edit: 'Edit', close: 'Close', retry: 'Try again',
  // login
  loginTitle: 'Log in', username: 'User name', password: 'Password', loginButton: 'Log in',
  loginFailed: 'Wrong user name or password.',
  sessionExpired: 'Your session has expired. Please log in again.',
  sessionRefused: 'Your login is no longer valid. Please log in again.',
  renamedRelogin: 'Your name was changed. Please log in again with the new name.',
  // home
  places: 'Places', things: 'Things', reminders: 'Reminders due',
  counts: 'Overview', topPlaces: 'Top-level places', noPlaces: 'No places yet. Add the first one, such as your flat or house.',
  noTags: 'No tags yet.', noExpired: 'No reminders are due.',
  addTopPlace: 'Add a top-level place', placeTitle: 'Place name',
  search: 'Search things', searchHint: 'At least 3 letters or digits (Latin or Cyrillic) and spaces.',
  searchTooShort: 'Type at least 3 letters or digits to search.',
  searchBadChars: 'Search can only use Latin or Cyrillic letters, digits and spaces (no punctuation, no Ё/ё).',
  searchButton: 'Search', results: 'Results', noResults: 'Nothing found.',
  dueOn: 'due {date}', inPlace: 'in {place}',
  // place
  childPlaces: 'Places inside', noChildPlaces: 'No places inside.',
  thingsHere: 'Things here and below', noThings: 'No things here yet.',
  photos: 'Photos', noPhotos: 'No photos.',
  addChildPlace: 'Add a place inside', addThing: 'Add a thing here', thingTitle: 'Thing name', description: 'Description',
  uploadPhotos: 'Add photos', takePhoto: 'Take a photo',
  labels: 'Print labels', moveTo: 'Move under', moveRoot: '(top level — no parent)', newName: 'New name',
  deletePlace: 'Delete place', deleteThing: 'Delete thing',
  placeHasChildren: 'This place still has places inside ({n} in all). Delete or move them first, or delete everything together.',
  deleteAll: 'Delete it with everything inside',
  confirmDeletePlace: 'Delete “{title}” with everything kept in it ({things} things), their photos and reminders?',
  confirmDeleteAll: 'Delete “{title}”, the places inside it ({places}) and everything they hold? This cannot be undone.',
  deleting: 'Deleting {done} of {total}…',
  breadcrumb: 'Path',
  placeDeleted: 'The place was deleted.',
  // thing
  place: 'Place', reminder: 'Reminder', noReminder: 'No reminder set.', setReminder: 'Set reminder', removeReminder: 'Remove reminder',
  reminderAt: 'Remind on', reminderDue: 'This reminder is due.',
  attachTag: 'Add a tag', newTag: 'New tag', createTag: 'Create and add', detach: 'Remove tag {title}', noThingTags: 'No tags.',
  confirmDeleteThing: 'Delete “{title}” with its photos, tags and reminder?',
  thingDeleted: 'The thing was deleted.',
  viewPhoto: 'Open photo {n}', deletePhoto: 'Delete photo {n}', confirmDeletePhoto: 'Delete this photo?',
  preparing: 'Preparing photo {done} of {total}…', uploading: 'Uploading… {pct}%',
  uploaded: 'Photos added: {n}.', tooLargePhotos: 'These photos are too large to send even after shrinking: {names}.',
  notImage: 'This browser cannot read these pictures, so they were not sent: {names}.',
  // tags
  tagTitle: 'Tag name', style: 'Colour', otherStyle: 'Other style (kept as stored): {style}', addTag: 'Add tag',
  confirmDeleteTag: 'Delete the tag “{title}”? It is removed from every thing.',
  // labels
  labelsTitle: 'Labels for {title}', print: 'Print', labelsHint: 'Each code opens its place in the app. Stick them on boxes and shelves.',
  // export
  exportTitle: 'Export everything', exportHint: 'Places with their paths, things, tags, reminders and photo links.',
  exportJson: 'Download JSON', exportCsv: 'Download CSV', collecting: 'Collecting… {done} of {total}', exportReady: 'Export ready: {places} places, {things} things, {tags} tags.',
  // account
  addUser: 'Add a user', addUserDone: 'User {name} can now log in.',
  changeAccount: 'Change my name or password', newUsername: 'New user name', newPassword: 'New password', repeatPassword: 'Repeat new password',
  passwordsDiffer: 'The two passwords differ.', nothingToChange: 'Enter a new name or a new password.',
  passwordChanged: 'Password changed.', loggedInAs: 'Logged in as {name}',
  // errors
  errNetwork: 'Cannot reach the server. Check the connection and try again; what you typed is kept.',
  errServer: 'The server could not do this just now. Try again later; what you typed is kept.',
  errNotFound: 'This was not found. It may have been deleted.',
  errRefused: 'The server refused this.',
  errTooLarge: 'This is too large to send.',
  errFields: 'Please fill in: {fields}.',
  errTakenName: 'That did not work — the user name may already be taken.',
  errReminderExists: 'This thing already has a reminder, or it no longer exists.',
  errDeleteHasChildren: 'This place still has places inside it.',
  saved: 'Saved.',
  fieldTitle: 'name', fieldStyle: 'colour', fieldPlaceID: 'place', fieldUsername: 'user name', fieldPassword: 'password', fieldNotificationDate: 'date',
  created: 'Created {date}',
  // second round
  errNetworkLoad: 'Cannot reach the server. Check the connection, then try again.',
  errServerLoad: 'The server could not answer just now. Try again in a moment.',
  errViewLoad: 'This screen could not be loaded. Check the connection, then try again.',
  notFoundTitle: 'Not found', notFoundPage: 'There is no page at this address.', notFoundRecord: 'This does not exist (any more). It may have been deleted.',
  goHome: 'Go to the home page',
  photoOf: 'Photo of {owner}', ownPhoto: 'this place', fileIcon: 'File {name}',
  colour_grey: 'grey', colour_red: 'red', colour_orange: 'orange', colour_yellow: 'yellow', colour_green: 'green', colour_teal: 'teal', colour_blue: 'blue', colour_purple: 'purple', colour_pink: 'pink',
  passwordMin: 'The password needs at least {n} characters.', passwordHint: 'At least {n} characters.',
  errNameTaken: 'The user name “{name}” is already taken. Choose another one.',
  users: 'Users', noUsers: 'No users.', userSince: 'since {date}', you: '(you)', deleteUser: 'Delete {name}',
  confirmDeleteUser: 'Delete the user “{name}”? They can no longer log in.', confirmDeleteSelf: 'Delete your own user “{name}”? You will be logged out.',
  lastUser: 'The last user cannot be deleted.', userDeleted: 'User {name} deleted.', selfDeleted: 'Your user was deleted.',
  dupTag: 'A tag named “{title}” already exists. Press again to create a second one anyway.',
  dupPlace: 'There is already a place named “{title}” here. Press again to add a second one anyway.',
  addAnyway: 'Add anyway',
  detached: 'Places outside any tree', detachedHint: 'Their parent chain never reaches a top-level place. Move them under a place to put them back.',
  recent: 'Recently added', noRecent: 'Nothing added yet.',
  quickAdd: 'Add a thing', quickAddKey: 'Add a thing (key N)', pickPlace: 'Place', pickPlaceHint: 'Type part of any place’s path.',
  noMatch: 'No place matches.', saveOpen: 'Save', saveAnother: 'Save and add another', addedThing: 'Added “{title}” to {place}.',
  choosePlace: 'Choose a place from the list.', tagsToAdd: 'Tags',
  select: 'Select {title}', selected: '{n} selected', selectAll: 'Select all', clearSelection: 'Clear selection',
  moveSelected: 'Move selected', tagSelected: 'Tag selected', deleteSelected: 'Delete selected', tagWith: 'Tag with',
  confirmDeleteSelected: 'Delete {n} things with their photos, tags and reminders?', bulkDone: 'Done: {n} things.', bulkPartly: '{done} of {total} done, then: {error}',
  theme: 'Theme', themeSystem: 'System', themeLight: 'Light', themeDark: 'Dark',
  queuedNote: 'No connection: saved on this device, it will be sent when the connection is back.',
  offlineBanner: 'Offline — showing what was last seen (copy from {time}).',
  pending: 'Waiting to be sent ({n})', pendingItem: 'waiting', refusedItem: 'refused: {reason}', dropItem: 'Drop', retryItem: 'Retry', sendNow: 'Send now',
  q_add: 'Add “{title}”', q_edit: 'Change “{title}”', q_delete: 'Delete {title}', q_tag: 'Tag {title}', q_untag: 'Untag {title}', q_reminder: 'Reminder for {title}', q_unremind: 'Remove reminder of {title}',
  scan: 'Scan', scanTitle: 'Scan a label', scanHint: 'Hold a Nookery label in front of the camera.', cameraView: 'Camera',
  cameraUnavailable: 'The camera cannot be used here (no camera, or no permission).', notOurLabel: 'This code is not a Nookery label: {text}',
  moveByScan: 'Move here by scanning', notAPlaceLabel: 'That label belongs to a thing; scan the label of a place.', movedInto: 'Moved into {place}.',
  labelThings: 'Labels for the things too', labelsLocalhost: 'This app is opened as {host}: a phone cannot reach that address. Open the app by the address the household uses (or set PUBLIC_URL on the service) before printing.',
  importNav: 'Import', importTitle: 'Import from a file', importHint: 'A JSON or CSV export of this app, or a spreadsheet saved as CSV with the columns place path, title, description, tags. You see what would be created before anything is kept.',
  importFile: 'File to import', importPreview: 'What this file would create', importConfirm: 'Import these', importDone: 'Imported',
  importWould: 'From {lines} lines: {places} new places, {things} new things, {tags} new tags would be created.',
  importDid: 'From {lines} lines: {places} places, {things} things and {tags} tags were created.',
  importRefused: 'Lines that cannot be imported ({n})', lineNo: 'line {n}', andMore: '… and {n} more.',
  importTooLarge: 'This file is over 4 MB, too large to send from the app; the service\'s nookery-admin import command takes larger files.',
  backupTitle: 'Full backup', backupHint: 'Everything the service keeps — the database and every photo — in one archive that the service can restore.',
  backupButton: 'Download a full backup (database and photos)', backupReceiving: 'Receiving the backup… {size}', backupReady: 'Saved {name} ({size}).',
  logoutPending: '{n} changes have not been sent yet and would be lost. Log out anyway?',
};

export type Key = keyof typeof en;

const ru: Record<Key, string> = {
  appName: 'Nookery',
  skip: 'К содержимому',
  nav: 'Главное меню',
  home: 'Главная', tags: 'Метки', export: 'Экспорт', account: 'Профиль', logout: 'Выйти',
  language: 'Язык',
  loading: 'Загрузка…',
  save: 'Сохранить', cancel: 'Отмена', delete: 'Удалить', add: 'Добавить', rename: 'Переименовать', move: 'Переместить', edit: 'Изменить', close: 'Закрыть', retry: 'Повторить',
  loginTitle: 'Вход', username: 'Имя пользователя', password: 'Пароль', loginButton: 'Войти',
  loginFailed: 'Неверное имя пользователя или пароль.',
  sessionExpired: 'Сеанс истёк. Войдите снова.',
  sessionRefused: 'Вход больше не действителен. Войдите снова.',
  renamedRelogin: 'Имя изменено. Войдите снова под новым именем.',
  places: 'Места', things: 'Вещи', reminders: 'Напоминания',
  counts: 'Сводка', topPlaces: 'Места верхнего уровня', noPlaces: 'Мест пока нет. Добавьте первое, например квартиру или дом.',
  noTags: 'Меток пока нет.', noExpired: 'Нет наступивших напоминаний.',
  addTopPlace: 'Добавить место верхнего уровня', placeTitle: 'Название места',
  search: 'Поиск вещей', searchHint: 'Не меньше 3 букв или цифр (латиница или кириллица) и пробелы.',
  searchTooShort: 'Введите не меньше 3 букв или цифр.',
  searchBadChars: 'В поиске можно использовать только латинские и русские буквы, цифры и пробелы (без знаков препинания и без Ё/ё).',
  searchButton: 'Найти', results: 'Найдено', noResults: 'Ничего не найдено.',
  dueOn: 'срок {date}', inPlace: 'в «{place}»',
  childPlaces: 'Места внутри', noChildPlaces: 'Внутри мест нет.',
  thingsHere: 'Вещи здесь и глубже', noThings: 'Здесь пока нет вещей.',
  photos: 'Фото', noPhotos: 'Фото нет.',
  addChildPlace: 'Добавить место внутри', addThing: 'Добавить вещь сюда', thingTitle: 'Название вещи', description: 'Описание',
  uploadPhotos: 'Добавить фото', takePhoto: 'Сфотографировать',
  labels: 'Печать наклеек', moveTo: 'Переместить в', moveRoot: '(верхний уровень — без родителя)', newName: 'Новое название',
  deletePlace: 'Удалить место', deleteThing: 'Удалить вещь',
  placeHasChildren: 'Внутри этого места ещё есть места (всего {n}). Сначала удалите или переместите их — или удалите всё вместе.',
  deleteAll: 'Удалить вместе со всем содержимым',
  confirmDeletePlace: 'Удалить «{title}» со всем содержимым (вещей: {things}), их фото и напоминаниями?',
  confirmDeleteAll: 'Удалить «{title}», вложенные места ({places}) и всё, что в них? Это нельзя отменить.',
  deleting: 'Удаление {done} из {total}…',
  breadcrumb: 'Путь',
  placeDeleted: 'Место удалено.',
  place: 'Место', reminder: 'Напоминание', noReminder: 'Напоминание не задано.', setReminder: 'Задать напоминание', removeReminder: 'Убрать напоминание',
  reminderAt: 'Напомнить', reminderDue: 'Срок напоминания наступил.',
  attachTag: 'Добавить метку', newTag: 'Новая метка', createTag: 'Создать и добавить', detach: 'Снять метку {title}', noThingTags: 'Меток нет.',
  confirmDeleteThing: 'Удалить «{title}» вместе с фото, метками и напоминанием?',
  thingDeleted: 'Вещь удалена.',
  viewPhoto: 'Открыть фото {n}', deletePhoto: 'Удалить фото {n}', confirmDeletePhoto: 'Удалить это фото?',
  preparing: 'Подготовка фото {done} из {total}…', uploading: 'Загрузка… {pct}%',
  uploaded: 'Добавлено фото: {n}.', tooLargePhotos: 'Эти фото слишком велики даже после уменьшения: {names}.',
  notImage: 'Этот браузер не может прочитать эти фото, поэтому они не отправлены: {names}.',
  tagTitle: 'Название метки', style: 'Цвет', otherStyle: 'Другой стиль (сохранён как есть): {style}', addTag: 'Добавить метку',
  confirmDeleteTag: 'Удалить метку «{title}»? Она будет снята со всех вещей.',
  labelsTitle: 'Наклейки для «{title}»', print: 'Печать', labelsHint: 'Каждый код открывает своё место в приложении. Наклейте их на коробки и полки.',
  exportTitle: 'Экспорт всех данных', exportHint: 'Места с путями, вещи, метки, напоминания и ссылки на фото.',
  exportJson: 'Скачать JSON', exportCsv: 'Скачать CSV', collecting: 'Сбор данных… {done} из {total}', exportReady: 'Готово: мест {places}, вещей {things}, меток {tags}.',
  addUser: 'Добавить пользователя', addUserDone: 'Пользователь {name} теперь может войти.',
  changeAccount: 'Изменить моё имя или пароль', newUsername: 'Новое имя пользователя', newPassword: 'Новый пароль', repeatPassword: 'Повторите новый пароль',
  passwordsDiffer: 'Пароли не совпадают.', nothingToChange: 'Введите новое имя или новый пароль.',
  passwordChanged: 'Пароль изменён.', loggedInAs: 'Вы вошли как {name}',
  errNetwork: 'Нет связи с сервером. Проверьте подключение и повторите; введённое сохранено.',
  errServer: 'Сервер сейчас не смог это выполнить. Повторите позже; введённое сохранено.',
  errNotFound: 'Не найдено. Возможно, это уже удалено.',
  errRefused: 'Сервер отклонил запрос.',
  errTooLarge: 'Слишком большой объём для отправки.',
  errFields: 'Заполните: {fields}.',
  errTakenName: 'Не получилось — возможно, такое имя уже занято.',
  errReminderExists: 'У этой вещи уже есть напоминание, или её больше нет.',
  errDeleteHasChildren: 'Внутри этого места ещё есть места.',
  saved: 'Сохранено.',
  fieldTitle: 'название', fieldStyle: 'цвет', fieldPlaceID: 'место', fieldUsername: 'имя пользователя', fieldPassword: 'пароль', fieldNotificationDate: 'дата',
  created: 'Создано {date}',
  errNetworkLoad: 'Нет связи с сервером. Проверьте подключение и повторите.',
  errServerLoad: 'Сервер сейчас не смог ответить. Повторите чуть позже.',
  errViewLoad: 'Этот экран не загрузился. Проверьте подключение и повторите.',
  notFoundTitle: 'Не найдено', notFoundPage: 'По этому адресу ничего нет.', notFoundRecord: 'Этого нет (больше нет). Возможно, это удалено.',
  goHome: 'На главную',
  photoOf: 'Фото: {owner}', ownPhoto: 'это место', fileIcon: 'Файл {name}',
  colour_grey: 'серый', colour_red: 'красный', colour_orange: 'оранжевый', colour_yellow: 'жёлтый', colour_green: 'зелёный', colour_teal: 'бирюзовый', colour_blue: 'синий', colour_purple: 'фиолетовый', colour_pink: 'розовый',
  passwordMin: 'Пароль должен быть не короче {n} символов.', passwordHint: 'Не меньше {n} символов.',
  errNameTaken: 'Имя «{name}» уже занято. Выберите другое.',
  users: 'Пользователи', noUsers: 'Пользователей нет.', userSince: 'с {date}', you: '(вы)', deleteUser: 'Удалить {name}',
  confirmDeleteUser: 'Удалить пользователя «{name}»? Он больше не сможет войти.', confirmDeleteSelf: 'Удалить своего пользователя «{name}»? Вы выйдете из приложения.',
  lastUser: 'Последнего пользователя удалить нельзя.', userDeleted: 'Пользователь {name} удалён.', selfDeleted: 'Ваш пользователь удалён.',
  dupTag: 'Метка «{title}» уже есть. Нажмите ещё раз, чтобы всё равно создать вторую.',
  dupPlace: 'Здесь уже есть место «{title}». Нажмите ещё раз, чтобы всё равно добавить второе.',
  addAnyway: 'Всё равно добавить',
  detached: 'Места вне дерева', detachedHint: 'Их цепочка родителей не доходит до места верхнего уровня. Переместите их внутрь места, чтобы вернуть.',
  recent: 'Недавно добавленные', noRecent: 'Пока ничего не добавлено.',
  quickAdd: 'Добавить вещь', quickAddKey: 'Добавить вещь (клавиша N)', pickPlace: 'Место', pickPlaceHint: 'Введите часть пути любого места.',
  noMatch: 'Подходящих мест нет.', saveOpen: 'Сохранить', saveAnother: 'Сохранить и добавить ещё', addedThing: '«{title}» добавлено в {place}.',
  choosePlace: 'Выберите место из списка.', tagsToAdd: 'Метки',
  select: 'Выбрать {title}', selected: 'Выбрано: {n}', selectAll: 'Выбрать все', clearSelection: 'Снять выбор',
  moveSelected: 'Переместить выбранные', tagSelected: 'Пометить выбранные', deleteSelected: 'Удалить выбранные', tagWith: 'Метка',
  confirmDeleteSelected: 'Удалить вещи ({n}) вместе с фото, метками и напоминаниями?', bulkDone: 'Готово: вещей {n}.', bulkPartly: 'Выполнено {done} из {total}, затем: {error}',
  theme: 'Тема', themeSystem: 'Как в системе', themeLight: 'Светлая', themeDark: 'Тёмная',
  queuedNote: 'Нет связи: сохранено на этом устройстве и будет отправлено, когда связь появится.',
  offlineBanner: 'Нет связи — показано то, что было видно последним (копия от {time}).',
  pending: 'Ждут отправки ({n})', pendingItem: 'ждёт', refusedItem: 'отклонено: {reason}', dropItem: 'Отбросить', retryItem: 'Повторить', sendNow: 'Отправить сейчас',
  q_add: 'Добавить «{title}»', q_edit: 'Изменить «{title}»', q_delete: 'Удалить {title}', q_tag: 'Метка для {title}', q_untag: 'Снять метку с {title}', q_reminder: 'Напоминание для {title}', q_unremind: 'Убрать напоминание {title}',
  scan: 'Сканировать', scanTitle: 'Сканировать наклейку', scanHint: 'Поднесите наклейку Nookery к камере.', cameraView: 'Камера',
  cameraUnavailable: 'Камеру здесь использовать нельзя (её нет или нет разрешения).', notOurLabel: 'Это не наклейка Nookery: {text}',
  moveByScan: 'Переместить сюда сканированием', notAPlaceLabel: 'Это наклейка вещи; отсканируйте наклейку места.', movedInto: 'Перемещено в {place}.',
  labelThings: 'Наклейки и для вещей', labelsLocalhost: 'Приложение открыто как {host}: телефон не сможет открыть этот адрес. Откройте приложение по адресу, которым пользуется семья (или задайте PUBLIC_URL на сервере), прежде чем печатать.',
  importNav: 'Импорт', importTitle: 'Импорт из файла', importHint: 'Экспорт этого приложения в JSON или CSV или таблица, сохранённая как CSV, со столбцами place path, title, description, tags. Сначала видно, что будет создано, и ничего не сохраняется до подтверждения.',
  importFile: 'Файл для импорта', importPreview: 'Что создаст этот файл', importConfirm: 'Импортировать', importDone: 'Импортировано',
  importWould: 'Из строк ({lines}) будет создано: мест {places}, вещей {things}, меток {tags}.',
  importDid: 'Из строк ({lines}) создано: мест {places}, вещей {things}, меток {tags}.',
  importRefused: 'Строки, которые нельзя импортировать ({n})', lineNo: 'строка {n}', andMore: '… и ещё {n}.',
  importTooLarge: 'Файл больше 4 МБ — слишком велик для отправки из приложения; большие файлы принимает команда сервера nookery-admin import.',
  backupTitle: 'Полная резервная копия', backupHint: 'Всё, что хранит сервер, — база данных и все фото — одним архивом, который сервер умеет восстановить.',
  backupButton: 'Скачать полную резервную копию (база данных и фото)', backupReceiving: 'Получение копии… {size}', backupReady: 'Сохранено: {name} ({size}).',
  logoutPending: 'Изменения ({n}) ещё не отправлены и будут потеряны. Всё равно выйти?',
};

export type Lang = 'en' | 'ru';
const dicts: Record<Lang, Record<Key, string>> = { en, ru };
const LANG_KEY = 'nookery.lang';

function initialLang(): Lang {
  try {
    const saved = localStorage.getItem(LANG_KEY);
    if (saved === 'en' || saved === 'ru') return saved;
  } catch { /* storage may be off */ }
  const langs = typeof navigator !== 'undefined' ? navigator.languages ?? [navigator.language] : [];
  for (const l of langs) {
    const base = (l || '').slice(0, 2).toLowerCase();
    if (base === 'ru') return 'ru';
    if (base === 'en') return 'en';
  }
  return 'en';
}

export const lang = signal<Lang>(initialLang());

export function setLang(l: Lang) {
  lang.set(l);
  try { localStorage.setItem(LANG_KEY, l); } catch { /* ignore */ }
  document.documentElement.lang = l;
}

export function t(key: Key, vars?: Record<string, string | number>): string {
  let s = dicts[lang.get()][key] ?? en[key];
  if (vars) {
    for (const [k, v] of Object.entries(vars)) {
      s = s.split(`{${k}}`).join(typeof v === 'number' ? formatNumber(v) : v);
    }
  }
  return s;
}

// The browser's own locale when it speaks the chosen language (en-GB dates for a British browser),
// else the language alone.
export function locale(): string {
  const l = lang.get();
  const langs = typeof navigator !== 'undefined' ? navigator.languages ?? [navigator.language] : [];
  for (const x of langs) {
    if (x && x.slice(0, 2).toLowerCase() === l) return x;
  }
  return l;
}

export function formatNumber(n: number): string {
  return new Intl.NumberFormat(locale()).format(n);
}

export function colourName(name: string): string {
  const key = `colour_${name}` as Key;
  return key in en ? t(key) : name;
}

export function formatDate(d: Date | null, withTime = true): string {
  if (!d) return '';
  return new Intl.DateTimeFormat(locale(), withTime ? { dateStyle: 'medium', timeStyle: 'short' } : { dateStyle: 'medium' }).format(d);
}
