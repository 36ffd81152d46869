-- A household for the search benchmark: :things things (psql -v things=N), a tenth as many places
-- four levels deep (1 : 9 : 90 : 900 per thousand), 200 tags, up to three tags per thing. The
-- titles mix Russian, English, accented and Greek words; the same seed gives the same rows.
\set ON_ERROR_STOP on
SELECT setseed(0.42);

CREATE TEMP TABLE words (i int, w text);
INSERT INTO words SELECT row_number() OVER (), w FROM unnest(ARRAY[
  'Отвёртка', 'Молоток', 'Дрель', 'Шуруповёрт', 'Плоскогубцы', 'Ключ', 'Ножницы', 'Рулетка', 'Уровень',
  'Кабель', 'Зарядка', 'Лампа', 'Фонарик', 'Батарейки', 'Удлинитель', 'Скотч', 'Клей', 'Паяльник',
  'Ёлочная игрушка', 'Гирлянда', 'Свеча', 'Книга', 'Тетрадь', 'Карандаш', 'Кружка', 'Тарелка', 'Сковорода',
  'Кастрюля', 'Чайник', 'Полотенце', 'Одеяло', 'Подушка', 'Куртка', 'Ботинки', 'Шапка', 'Перчатки',
  'Screwdriver', 'Hammer', 'Drill', 'Wrench', 'Pliers', 'Cable', 'Charger', 'Adapter', 'Lamp', 'Torch',
  'Battery', 'Tape', 'Glue', 'Scissors', 'Notebook', 'Pencil', 'Mug', 'Plate', 'Kettle', 'Towel',
  'Blanket', 'Pillow', 'Jacket', 'Boots', 'Gloves', 'Étagère', 'Café set', 'Crème brûlée mould',
  'Θερμόμετρο', 'Ομπρέλα', 'Box', 'Jar', 'Bag', 'Case'
]) AS w;
CREATE TEMP TABLE quals (i int, w text);
INSERT INTO quals SELECT row_number() OVER (), w FROM unnest(ARRAY[
  'крестовая', 'плоская', 'большой', 'маленький', 'старый', 'новый', 'синий', 'красный', 'USB-C',
  'на 12 В', 'Bosch', 'Makita', 'IKEA', 'red', 'blue', 'small', 'large', 'spare', 'old', 'new', 'A:', '#3',
  '50%', 'x_1', 'для дачи', 'for the bike', 'zimní', 'grün', 'μπλε'
]) AS w;
CREATE TEMP TABLE rooms (i int, w text);
INSERT INTO rooms SELECT row_number() OVER (), w FROM unnest(ARRAY[
  'Кухня', 'Спальня', 'Гостиная', 'Прихожая', 'Балкон', 'Кладовка', 'Гараж', 'Kitchen', 'Garage',
  'Attic', 'Cellar', 'Study'
]) AS w;
CREATE TEMP TABLE furniture (i int, w text);
INSERT INTO furniture SELECT row_number() OVER (), w FROM unnest(ARRAY[
  'Шкаф-купе', 'Комод', 'Стеллаж', 'Тумба', 'Антресоль', 'Полка', 'Wardrobe', 'Shelf', 'Cupboard', 'Drawer unit'
]) AS w;

-- Places: level 1 homes, level 2 rooms, level 3 furniture, level 4 boxes.
CREATE TEMP TABLE lvl (id bigint, depth int, n int);
WITH ins AS (
  INSERT INTO place (title) SELECT 'Дом ' || g FROM generate_series(1, greatest(1, :things / 10000)) g RETURNING id)
INSERT INTO lvl SELECT id, 1, row_number() OVER (ORDER BY id) FROM ins;
WITH src AS (
  SELECT l.id AS parent, r FROM lvl l, generate_series(1, 9) r WHERE l.depth = 1),
ins AS (
  INSERT INTO place (parent_id, title)
  SELECT parent, (SELECT w FROM rooms WHERE i = 1 + (r + src.parent::int) % 12) FROM src RETURNING id)
INSERT INTO lvl SELECT id, 2, 0 FROM ins;
WITH src AS (
  SELECT l.id AS parent, r FROM lvl l, generate_series(1, 10) r WHERE l.depth = 2),
ins AS (
  INSERT INTO place (parent_id, title)
  SELECT parent, (SELECT w FROM furniture WHERE i = 1 + (r + parent::int) % 10) || ' ' || r FROM src RETURNING id)
INSERT INTO lvl SELECT id, 3, 0 FROM ins;
WITH src AS (
  SELECT l.id AS parent, r FROM lvl l, generate_series(1, 10) r WHERE l.depth = 3),
ins AS (
  INSERT INTO place (parent_id, title)
  SELECT parent, (ARRAY['Коробка', 'Box', 'Ящик', 'Пакет', 'Bin'])[1 + r % 5] || ' ' || chr(64 + r) FROM src
  RETURNING id)
INSERT INTO lvl SELECT id, 4, 0 FROM ins;
CREATE TEMP TABLE slots AS SELECT row_number() OVER (ORDER BY id) AS n, id FROM lvl WHERE depth >= 3;

INSERT INTO tag (title, style)
SELECT (ARRAY['инструмент', 'электрика', 'кухня', 'зима', 'лето', 'сад', 'документы', 'tools', 'kids',
              'camping', 'fragile', 'spare parts', 'Noël', 'ремонт', 'дача', 'книги', 'одежда', 'χειμώνας',
              'USB', 'посуда'])[1 + (g - 1) % 20] || CASE WHEN g > 20 THEN ' ' || g ELSE '' END,
       (ARRAY['blue', 'red', 'green', 'yellow', ''])[1 + g % 5]
FROM generate_series(1, 200) g;

CREATE TEMP TABLE gen AS
WITH a AS (SELECT (SELECT array_agg(w ORDER BY i) FROM words) AS w, (SELECT array_agg(w ORDER BY i) FROM quals) AS q,
                  (SELECT count(*) FROM slots)::int AS slots)
SELECT g,
       a.w[1 + floor(random() * 70)::int] || ' ' || a.q[1 + floor(random() * 29)::int] ||
       CASE WHEN random() < 0.3 THEN ' ' || (1 + floor(random() * 40)::int) ELSE '' END AS title,
       CASE WHEN random() < 0.5 THEN '' ELSE 'Лежит рядом с ' || a.w[1 + floor(random() * 70)::int] END AS description,
       1 + floor(random() * a.slots)::int AS slot,
       floor(random() * 4)::int AS ntags
FROM a, generate_series(1, :things) g;

CREATE TEMP TABLE made (g bigint, id bigint);
WITH ins AS (
  INSERT INTO thing (title, description) SELECT title, description FROM gen ORDER BY g RETURNING id)
INSERT INTO made SELECT row_number() OVER (ORDER BY id), id FROM ins;
INSERT INTO place_thing (thing_id, place_id)
SELECT m.id, s.id FROM made m JOIN gen ON gen.g = m.g JOIN slots s ON s.n = gen.slot;
INSERT INTO thing_tag (thing_id, tag_id)
SELECT DISTINCT m.id, (SELECT min(id) FROM tag) + floor(random() * 200)::int
FROM made m JOIN gen ON gen.g = m.g, generate_series(1, 3) k WHERE k <= gen.ntags;

ANALYZE place, thing, place_thing, tag, thing_tag;
