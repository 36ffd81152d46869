-- The whole search as one call. Sent as a dozen separate statements, a search spent most of its
-- time parsing and planning them; inside a function each statement is planned once per
-- connection, and the plan is kept for every text (plan_cache_mode below; the title prefix is
-- written as an index range, which such a plan can use, where ^@ alone needs the text itself).
-- The statements are those the service sent before, with the texts folded once; the stages run
-- in the same order, each only while fewer than the limit were found, each leaving out what the
-- ones before found, and all of them see one snapshot.
--
-- Rows: k 0 things, 1 places, 2 tags, each list in rank order n. For a thing note is its
-- description, ref its place and path/tags JSON; for a place ref is its parent and path JSON;
-- for a tag note is its style and ref the number of things carrying it. Ids are cast to bigint:
-- tables made before migrations were recorded may keep them as integer (serial) columns.

-- The first text after every text that starts with value, in the C collation (code point
-- order), so that a prefix is an index range even in a plan kept for any value. NULL when value
-- is empty or only U+10FFFF characters (no text comes after all of those).
CREATE OR REPLACE FUNCTION search_prefix_end(value text) RETURNS text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
AS $$
DECLARE
  rest text := rtrim(value, chr(1114111));
  last int;
BEGIN
  IF rest = '' THEN
    RETURN NULL;
  END IF;
  last := ascii(right(rest, 1)) + 1;
  IF last = 55296 THEN
    last := 57344;  -- over the surrogates, which no text holds
  END IF;
  RETURN left(rest, -1) || chr(last);
END
$$;

CREATE OR REPLACE FUNCTION search_run(a text, b text, lim int, short boolean)
RETURNS TABLE (k int, n int, id bigint, title text, note text, ref bigint, path text, tags text)
LANGUAGE plpgsql STABLE
SET plan_cache_mode = force_generic_plan
AS $$
#variable_conflict use_column
DECLARE
  tids bigint[] := '{}';
  pids bigint[] := '{}';
  gids bigint[] := '{}';
  hit bigint[];
  words text[];
  fa text := search_fold(a);
  fb text := search_fold(b);
  ea text := search_prefix_end(fa);
  eb text := search_prefix_end(fb);
  ca text := search_contains(a);
  cb text := search_contains(b);
  wa text := search_word_start(a);
  wb text := search_word_start(b);
  want int;
  x bigint;
  pass int;
BEGIN
  -- Things: title prefix, title infix, tag/place/description/details, then the titles holding
  -- the stored words closest to the text (searched as prefix and infix again).
  FOR pass IN 0..1 LOOP
    want := lim - cardinality(tids);
    EXIT WHEN want <= 0;
    IF ea IS NOT NULL AND eb IS NOT NULL THEN
      hit := ARRAY(
        SELECT u.id FROM (
          (SELECT t.id, t.title, search_fold(t.title) COLLATE "C" AS ft
           FROM thing t JOIN place_thing pt ON pt.thing_id = t.id
           WHERE search_fold(t.title) COLLATE "C" >= fa AND search_fold(t.title) COLLATE "C" < ea
             AND search_fold(t.title) COLLATE "C" ^@ fa AND t.id <> ALL (tids)
           ORDER BY 3, t.title, t.id LIMIT want)
          UNION
          (SELECT t.id, t.title, search_fold(t.title) COLLATE "C" AS ft
           FROM thing t JOIN place_thing pt ON pt.thing_id = t.id
           WHERE search_fold(t.title) COLLATE "C" >= fb AND search_fold(t.title) COLLATE "C" < eb
             AND search_fold(t.title) COLLATE "C" ^@ fb AND t.id <> ALL (tids)
           ORDER BY 3, t.title, t.id LIMIT want)) u
        ORDER BY u.ft NOT IN (fa, fb), u.ft, u.title, u.id LIMIT want);
    ELSE
      hit := ARRAY(
        SELECT u.id FROM (
          (SELECT t.id, t.title, search_fold(t.title) COLLATE "C" AS ft
           FROM thing t JOIN place_thing pt ON pt.thing_id = t.id
           WHERE search_fold(t.title) COLLATE "C" >= fa AND search_fold(t.title) COLLATE "C" ^@ fa AND t.id <> ALL (tids)
           ORDER BY 3, t.title, t.id LIMIT want)
          UNION
          (SELECT t.id, t.title, search_fold(t.title) COLLATE "C" AS ft
           FROM thing t JOIN place_thing pt ON pt.thing_id = t.id
           WHERE search_fold(t.title) COLLATE "C" >= fb AND search_fold(t.title) COLLATE "C" ^@ fb AND t.id <> ALL (tids)
           ORDER BY 3, t.title, t.id LIMIT want)) u
        ORDER BY u.ft NOT IN (fa, fb), u.ft, u.title, u.id LIMIT want);
    END IF;
    FOREACH x IN ARRAY hit LOOP
      IF x <> ALL (tids) THEN tids := tids || x; END IF;
    END LOOP;
    EXIT WHEN short;

    want := lim - cardinality(tids);
    EXIT WHEN want <= 0;
    hit := ARRAY(
      SELECT c.id FROM (
        SELECT t.id, t.title, f.ft,
               CASE WHEN f.ft ~ wa OR f.ft ~ wb THEN 2 ELSE 3 END AS rank
        FROM thing t CROSS JOIN LATERAL (SELECT search_fold(t.title) COLLATE "C" AS ft) f
        WHERE search_fold(t.title) LIKE ANY (ARRAY[ca, cb]) AND t.id <> ALL (tids)
        ORDER BY 4, 3, 2, 1 LIMIT want) c
      JOIN place_thing pt ON pt.thing_id = c.id
      ORDER BY c.rank, c.ft, c.title, c.id);
    FOREACH x IN ARRAY hit LOOP
      IF x <> ALL (tids) THEN tids := tids || x; END IF;
    END LOOP;
    EXIT WHEN pass = 1;

    want := lim - cardinality(tids);
    EXIT WHEN want <= 0;
    hit := ARRAY(
      WITH RECURSIVE
      hit_places (id) AS (
        SELECT p.id FROM place p WHERE search_fold(p.title) LIKE ANY (ARRAY[ca, cb])
        UNION SELECT p.id FROM place p JOIN hit_places h ON p.parent_id = h.id),
      cand (id, rank) AS (
        SELECT tt.thing_id, 4 FROM tag g JOIN thing_tag tt ON tt.tag_id = g.id
        WHERE search_fold(g.title) LIKE ANY (ARRAY[ca, cb])
        UNION ALL SELECT pt.thing_id, 5 FROM hit_places h JOIN place_thing pt ON pt.place_id = h.id
        UNION ALL SELECT t.id, 6 FROM thing t WHERE search_fold(t.description) LIKE ANY (ARRAY[ca, cb])
        UNION ALL SELECT d.thing_id, 6 FROM thing_details d
        WHERE search_details_text(d.serial_number, d.model, d.fields) LIKE ANY (ARRAY[ca, cb])),
      best AS (SELECT cand.id, min(cand.rank) AS rank FROM cand WHERE cand.id <> ALL (tids) GROUP BY cand.id)
      SELECT t.id FROM best bs JOIN thing t ON t.id = bs.id JOIN place_thing pt ON pt.thing_id = t.id
      ORDER BY bs.rank, search_fold(t.title) COLLATE "C", t.title, t.id LIMIT want);
    FOREACH x IN ARRAY hit LOOP
      IF x <> ALL (tids) THEN tids := tids || x; END IF;
    END LOOP;

    -- A misspelt text: look again with the two closest words that titles really hold.
    EXIT WHEN cardinality(tids) >= lim;
    words := ARRAY(
      SELECT w.word FROM (
        SELECT s.word, greatest(similarity(s.word, fa), similarity(s.word, fb)) AS sim
        FROM search_word s WHERE s.word % fa OR s.word % fb) w
      ORDER BY w.sim DESC, w.word LIMIT 2);
    EXIT WHEN cardinality(words) = 0;
    fa := search_fold(words[1]);
    fb := search_fold(coalesce(words[2], words[1]));
    ea := search_prefix_end(fa);
    eb := search_prefix_end(fb);
    ca := search_contains(words[1]);
    cb := search_contains(coalesce(words[2], words[1]));
    wa := search_word_start(words[1]);
    wb := search_word_start(coalesce(words[2], words[1]));
  END LOOP;

  RETURN QUERY
  WITH RECURSIVE hits AS (
    SELECT DISTINCT h.id, pt.place_id FROM unnest(tids) AS h (id) JOIN place_thing pt ON pt.thing_id = h.id),
  up (thing_id, parent_id, title, depth, seen) AS (
    SELECT h.id, p.parent_id, p.title, 0, ARRAY[p.id] FROM hits h JOIN place p ON p.id = h.place_id
    UNION ALL SELECT u.thing_id, p.parent_id, p.title, u.depth + 1, u.seen || p.id
    FROM up u JOIN place p ON p.id = u.parent_id WHERE p.id <> ALL (u.seen)),
  paths AS (SELECT up.thing_id, json_agg(up.title ORDER BY up.depth DESC) AS path FROM up GROUP BY up.thing_id),
  tagged AS (
    SELECT tt.thing_id, json_agg(json_build_object('id', g.id, 'title', g.title, 'style', g.style)
                                 ORDER BY g.title, g.id) AS tags
    FROM hits h JOIN thing_tag tt ON tt.thing_id = h.id JOIN tag g ON g.id = tt.tag_id GROUP BY tt.thing_id)
  SELECT 0, o.n::int, t.id::bigint, t.title, t.description, pt.place_id::bigint, coalesce(p.path, '[]')::text,
         coalesce(g.tags, '[]')::text
  FROM unnest(tids) WITH ORDINALITY AS o (id, n) JOIN thing t ON t.id = o.id
  JOIN place_thing pt ON pt.thing_id = t.id
  LEFT JOIN paths p ON p.thing_id = t.id LEFT JOIN tagged g ON g.thing_id = t.id;

  -- Places: title prefix, infix, then similar titles.
  fa := search_fold(a);
  fb := search_fold(b);
  ea := search_prefix_end(fa);
  eb := search_prefix_end(fb);
  ca := search_contains(a);
  cb := search_contains(b);
  wa := search_word_start(a);
  wb := search_word_start(b);
  IF ea IS NOT NULL AND eb IS NOT NULL THEN
    hit := ARRAY(
      SELECT u.id FROM (
        (SELECT p.id, p.title, search_fold(p.title) COLLATE "C" AS ft FROM place p
         WHERE search_fold(p.title) COLLATE "C" >= fa AND search_fold(p.title) COLLATE "C" < ea
           AND search_fold(p.title) COLLATE "C" ^@ fa
         ORDER BY 3, p.title, p.id LIMIT lim)
        UNION
        (SELECT p.id, p.title, search_fold(p.title) COLLATE "C" AS ft FROM place p
         WHERE search_fold(p.title) COLLATE "C" >= fb AND search_fold(p.title) COLLATE "C" < eb
           AND search_fold(p.title) COLLATE "C" ^@ fb
         ORDER BY 3, p.title, p.id LIMIT lim)) u
      ORDER BY u.ft NOT IN (fa, fb), u.ft, u.title, u.id LIMIT lim);
  ELSE
    hit := ARRAY(
      SELECT u.id FROM (
        (SELECT p.id, p.title, search_fold(p.title) COLLATE "C" AS ft FROM place p
         WHERE search_fold(p.title) COLLATE "C" >= fa AND search_fold(p.title) COLLATE "C" ^@ fa ORDER BY 3, p.title, p.id LIMIT lim)
        UNION
        (SELECT p.id, p.title, search_fold(p.title) COLLATE "C" AS ft FROM place p
         WHERE search_fold(p.title) COLLATE "C" >= fb AND search_fold(p.title) COLLATE "C" ^@ fb ORDER BY 3, p.title, p.id LIMIT lim)) u
      ORDER BY u.ft NOT IN (fa, fb), u.ft, u.title, u.id LIMIT lim);
  END IF;
  pids := hit;
  want := lim - cardinality(pids);
  IF NOT short AND want > 0 THEN
    hit := ARRAY(
      SELECT c.id FROM (
        SELECT p.id, p.title, f.ft,
               CASE WHEN f.ft ~ wa OR f.ft ~ wb THEN 2 ELSE 3 END AS rank
        FROM place p CROSS JOIN LATERAL (SELECT search_fold(p.title) COLLATE "C" AS ft) f
        WHERE search_fold(p.title) LIKE ANY (ARRAY[ca, cb]) AND p.id <> ALL (pids) OFFSET 0) c
      ORDER BY c.rank, c.ft, c.title, c.id LIMIT want);
    FOREACH x IN ARRAY hit LOOP
      IF x <> ALL (pids) THEN pids := pids || x; END IF;
    END LOOP;
    want := lim - cardinality(pids);
    IF want > 0 THEN
      hit := ARRAY(
        SELECT c.id FROM (
          SELECT p.id, p.title, f.ft,
                 greatest(word_similarity(fa, f.ft), word_similarity(fb, f.ft)) AS sim
          FROM place p CROSS JOIN LATERAL (SELECT search_fold(p.title) COLLATE "C" AS ft) f
          WHERE (fa <% search_fold(p.title) OR fb <% search_fold(p.title)) AND p.id <> ALL (pids) OFFSET 0) c
        ORDER BY c.sim DESC, c.ft, c.title, c.id LIMIT want);
      FOREACH x IN ARRAY hit LOOP
        IF x <> ALL (pids) THEN pids := pids || x; END IF;
      END LOOP;
    END IF;
  END IF;

  RETURN QUERY
  WITH RECURSIVE up (place_id, parent_id, title, depth, seen) AS (
    SELECT h.id, q.parent_id, q.title, 1, ARRAY[h.id, q.id] FROM unnest(pids) AS h (id)
    JOIN place p ON p.id = h.id JOIN place q ON q.id = p.parent_id
    UNION ALL SELECT u.place_id, q.parent_id, q.title, u.depth + 1, u.seen || q.id
    FROM up u JOIN place q ON q.id = u.parent_id WHERE q.id <> ALL (u.seen)),
  paths AS (SELECT up.place_id, json_agg(up.title ORDER BY up.depth DESC) AS path FROM up GROUP BY up.place_id)
  SELECT 1, o.n::int, p.id::bigint, p.title, NULL::text, p.parent_id::bigint, coalesce(w.path, '[]')::text, NULL::text
  FROM unnest(pids) WITH ORDINALITY AS o (id, n) JOIN place p ON p.id = o.id
  LEFT JOIN paths w ON w.place_id = p.id;

  -- Tags: plain matches ranked as thing titles are, then similar titles; texts too short for
  -- trigrams match title starts only.
  IF short THEN
    gids := ARRAY(
      SELECT c.id FROM (
        SELECT g.id, g.title, f.ft, f.ft NOT IN (fa, fb) AS rank
        FROM tag g CROSS JOIN LATERAL (SELECT search_fold(g.title) COLLATE "C" AS ft) f
        WHERE starts_with(f.ft, fa) OR starts_with(f.ft, fb)
        ORDER BY 4, 3, 2, 1 LIMIT lim) c
      ORDER BY c.rank, c.ft, c.title, c.id);
  ELSE
    gids := ARRAY(
      SELECT c.id FROM (
        SELECT g.id, g.title, f.ft,
               CASE WHEN f.ft IN (fa, fb) THEN 0
                    WHEN starts_with(f.ft, fa) OR starts_with(f.ft, fb) THEN 1
                    WHEN f.ft ~ wa OR f.ft ~ wb THEN 2 ELSE 3 END AS rank
        FROM tag g CROSS JOIN LATERAL (SELECT search_fold(g.title) COLLATE "C" AS ft) f
        WHERE search_fold(g.title) LIKE ANY (ARRAY[ca, cb])
        ORDER BY 4, 3, 2, 1 LIMIT lim) c
      ORDER BY c.rank, c.ft, c.title, c.id);
    want := lim - cardinality(gids);
    IF want > 0 THEN
      hit := ARRAY(
        SELECT c.id FROM (
          SELECT g.id, g.title, search_fold(g.title) COLLATE "C" AS ft,
                 greatest(word_similarity(fa, search_fold(g.title)), word_similarity(fb, search_fold(g.title))) AS sim
          FROM tag g
          WHERE (fa <% search_fold(g.title) OR fb <% search_fold(g.title)) AND g.id <> ALL (gids) OFFSET 0) c
        ORDER BY c.sim DESC, c.ft, c.title, c.id LIMIT want);
      FOREACH x IN ARRAY hit LOOP
        IF x <> ALL (gids) THEN gids := gids || x; END IF;
      END LOOP;
    END IF;
  END IF;

  RETURN QUERY
  SELECT 2, o.n::int, g.id::bigint, g.title, g.style,
         (SELECT count(*) FROM thing_tag tt JOIN place_thing pt ON pt.thing_id = tt.thing_id WHERE tt.tag_id = g.id),
         NULL::text, NULL::text
  FROM unnest(gids) WITH ORDINALITY AS o (id, n) JOIN tag g ON g.id = o.id;
END
$$;
