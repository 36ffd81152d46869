-- The search reads the stored folded columns, and its stages after the title ones stop at the
-- limit: the things a tag, place, description or details text matches are taken in the order of
-- the ordered title index, not all gathered and sorted. The answers stay those of before, stage
-- by stage: a thing takes the first of the three it matches, as the least of its ranks did.
-- Plans are still kept for every text; the statements whose best plan depends on how many
-- things a text matches are chosen between by that number (cap below).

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
  grade int;
  cap constant int := 500;
  cand bigint[];
  pats text[];
  gp bigint[];
  hp bigint[];
BEGIN
  -- Things: title prefix, title infix, tag/place/description/details, then the titles holding
  -- the stored words closest to the text (searched as prefix and infix again).
  FOR pass IN 0..1 LOOP
    want := lim - cardinality(tids);
    EXIT WHEN want <= 0;
    IF ea IS NOT NULL AND eb IS NOT NULL THEN
      hit := ARRAY(
        SELECT u.id FROM (
          (SELECT t.id, t.title, t.title_fold COLLATE "C" AS ft
           FROM thing t JOIN place_thing pt ON pt.thing_id = t.id
           WHERE t.title_fold COLLATE "C" >= fa AND t.title_fold COLLATE "C" < ea
             AND t.title_fold COLLATE "C" ^@ fa AND t.id <> ALL (tids)
           ORDER BY 3, t.title, t.id LIMIT want)
          UNION
          (SELECT t.id, t.title, t.title_fold COLLATE "C" AS ft
           FROM thing t JOIN place_thing pt ON pt.thing_id = t.id
           WHERE t.title_fold COLLATE "C" >= fb AND t.title_fold COLLATE "C" < eb
             AND t.title_fold COLLATE "C" ^@ fb AND t.id <> ALL (tids)
           ORDER BY 3, t.title, t.id LIMIT want)) u
        ORDER BY u.ft NOT IN (fa, fb), u.ft, u.title, u.id LIMIT want);
    ELSE
      hit := ARRAY(
        SELECT u.id FROM (
          (SELECT t.id, t.title, t.title_fold COLLATE "C" AS ft
           FROM thing t JOIN place_thing pt ON pt.thing_id = t.id
           WHERE t.title_fold COLLATE "C" >= fa AND t.title_fold COLLATE "C" ^@ fa AND t.id <> ALL (tids)
           ORDER BY 3, t.title, t.id LIMIT want)
          UNION
          (SELECT t.id, t.title, t.title_fold COLLATE "C" AS ft
           FROM thing t JOIN place_thing pt ON pt.thing_id = t.id
           WHERE t.title_fold COLLATE "C" >= fb AND t.title_fold COLLATE "C" ^@ fb AND t.id <> ALL (tids)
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
        FROM thing t CROSS JOIN LATERAL (SELECT t.title_fold COLLATE "C" AS ft) f
        WHERE t.title_fold LIKE ANY (ARRAY[ca, cb]) AND t.id <> ALL (tids)
        ORDER BY 4, 3, 2, 1 LIMIT want) c
      JOIN place_thing pt ON pt.thing_id = c.id
      ORDER BY c.rank, c.ft, c.title, c.id);
    FOREACH x IN ARRAY hit LOOP
      IF x <> ALL (tids) THEN tids := tids || x; END IF;
    END LOOP;
    EXIT WHEN pass = 1;

    -- Tag, place, then description or details, each listed in the order of the folded titles.
    -- A text most things match (a word in half the descriptions, a room near the top) walks the
    -- things in that order and stops at the limit; one that few things match sorts just those.
    -- Which of the two is decided by the first cap + 1 matches, fetched from the indexes.
    pats := ARRAY[ca, cb];
    FOR grade IN 4..6 LOOP
      want := lim - cardinality(tids);
      EXIT WHEN want <= 0;
      IF grade = 4 THEN
        gp := ARRAY(SELECT g.id FROM tag g WHERE g.title_fold LIKE ANY (pats));
        cand := ARRAY(
          SELECT l.thing_id FROM unnest(gp) AS h (id)
          CROSS JOIN LATERAL (SELECT tt.thing_id FROM thing_tag tt WHERE tt.tag_id = h.id LIMIT cap + 1) l
          LIMIT cap + 1);
      ELSIF grade = 5 THEN
        hp := ARRAY(
          WITH RECURSIVE hit_places (id) AS (
            SELECT p.id FROM place p WHERE p.title_fold LIKE ANY (pats)
            UNION SELECT p.id FROM place p JOIN hit_places h ON p.parent_id = h.id)
          SELECT h.id FROM hit_places h);
        cand := ARRAY(
          SELECT l.thing_id FROM unnest(hp) AS h (id)
          CROSS JOIN LATERAL (SELECT pt.thing_id FROM place_thing pt WHERE pt.place_id = h.id LIMIT cap + 1) l
          LIMIT cap + 1);
      ELSE
        cand := ARRAY(SELECT t.id FROM thing t WHERE t.description_fold LIKE ANY (pats) LIMIT cap + 1)
             || ARRAY(SELECT d.thing_id FROM thing_details d WHERE d.search_text LIKE ANY (pats) LIMIT cap + 1);
      END IF;
      -- The checks of the walk are scalar subqueries, so that they stay filters of the ordered
      -- index scan (a join or semi-join there would have to read every thing before the sort).
      IF cardinality(cand) <= cap THEN
        hit := ARRAY(
          SELECT t.id FROM thing t JOIN place_thing pt ON pt.thing_id = t.id
          WHERE t.id = ANY (cand) AND t.id <> ALL (tids)
          ORDER BY t.title_fold COLLATE "C", t.title, t.id LIMIT want);
      ELSIF grade = 4 THEN
        hit := ARRAY(
          SELECT t.id FROM thing t
          WHERE t.id <> ALL (tids)
            AND (SELECT true FROM thing_tag tt WHERE tt.thing_id = t.id AND tt.tag_id = ANY (gp) LIMIT 1)
            AND (SELECT true FROM place_thing pt WHERE pt.thing_id = t.id)
          ORDER BY t.title_fold COLLATE "C", t.title, t.id LIMIT want);
      ELSIF grade = 5 THEN
        hit := ARRAY(
          SELECT t.id FROM thing t
          WHERE t.id <> ALL (tids)
            AND ((SELECT pt.place_id FROM place_thing pt WHERE pt.thing_id = t.id) IN (SELECT unnest(hp))) IS TRUE
          ORDER BY t.title_fold COLLATE "C", t.title, t.id LIMIT want);
      ELSE
        hit := ARRAY(
          SELECT t.id FROM thing t
          WHERE t.id <> ALL (tids)
            AND (t.description_fold LIKE ANY (pats)
                 OR (SELECT true FROM thing_details d WHERE d.thing_id = t.id AND d.search_text LIKE ANY (pats)))
            AND (SELECT true FROM place_thing pt WHERE pt.thing_id = t.id)
          ORDER BY t.title_fold COLLATE "C", t.title, t.id LIMIT want);
      END IF;
      FOREACH x IN ARRAY hit LOOP
        IF x <> ALL (tids) THEN tids := tids || x; END IF;
      END LOOP;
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
    -- Each step looks its place up by key; planned once as a join it read every place per step.
    UNION ALL SELECT u.thing_id, p.parent_id, p.title, u.depth + 1, u.seen || p.id
    FROM up u CROSS JOIN LATERAL (SELECT q.id, q.parent_id, q.title FROM place q WHERE q.id = u.parent_id LIMIT 1) p
    WHERE p.id <> ALL (u.seen)),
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
        (SELECT p.id, p.title, p.title_fold COLLATE "C" AS ft FROM place p
         WHERE p.title_fold COLLATE "C" >= fa AND p.title_fold COLLATE "C" < ea
           AND p.title_fold COLLATE "C" ^@ fa
         ORDER BY 3, p.title, p.id LIMIT lim)
        UNION
        (SELECT p.id, p.title, p.title_fold COLLATE "C" AS ft FROM place p
         WHERE p.title_fold COLLATE "C" >= fb AND p.title_fold COLLATE "C" < eb
           AND p.title_fold COLLATE "C" ^@ fb
         ORDER BY 3, p.title, p.id LIMIT lim)) u
      ORDER BY u.ft NOT IN (fa, fb), u.ft, u.title, u.id LIMIT lim);
  ELSE
    hit := ARRAY(
      SELECT u.id FROM (
        (SELECT p.id, p.title, p.title_fold COLLATE "C" AS ft FROM place p
         WHERE p.title_fold COLLATE "C" >= fa AND p.title_fold COLLATE "C" ^@ fa ORDER BY 3, p.title, p.id LIMIT lim)
        UNION
        (SELECT p.id, p.title, p.title_fold COLLATE "C" AS ft FROM place p
         WHERE p.title_fold COLLATE "C" >= fb AND p.title_fold COLLATE "C" ^@ fb ORDER BY 3, p.title, p.id LIMIT lim)) u
      ORDER BY u.ft NOT IN (fa, fb), u.ft, u.title, u.id LIMIT lim);
  END IF;
  pids := hit;
  want := lim - cardinality(pids);
  IF NOT short AND want > 0 THEN
    hit := ARRAY(
      SELECT c.id FROM (
        SELECT p.id, p.title, f.ft,
               CASE WHEN f.ft ~ wa OR f.ft ~ wb THEN 2 ELSE 3 END AS rank
        FROM place p CROSS JOIN LATERAL (SELECT p.title_fold COLLATE "C" AS ft) f
        WHERE p.title_fold LIKE ANY (ARRAY[ca, cb]) AND p.id <> ALL (pids) OFFSET 0) c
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
          FROM place p CROSS JOIN LATERAL (SELECT p.title_fold COLLATE "C" AS ft) f
          WHERE (fa <% p.title_fold OR fb <% p.title_fold) AND p.id <> ALL (pids) OFFSET 0) c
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
    FROM up u CROSS JOIN LATERAL (SELECT r.id, r.parent_id, r.title FROM place r WHERE r.id = u.parent_id LIMIT 1) q
    WHERE q.id <> ALL (u.seen)),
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
        FROM tag g CROSS JOIN LATERAL (SELECT g.title_fold COLLATE "C" AS ft) f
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
        FROM tag g CROSS JOIN LATERAL (SELECT g.title_fold COLLATE "C" AS ft) f
        WHERE g.title_fold LIKE ANY (ARRAY[ca, cb])
        ORDER BY 4, 3, 2, 1 LIMIT lim) c
      ORDER BY c.rank, c.ft, c.title, c.id);
    want := lim - cardinality(gids);
    IF want > 0 THEN
      hit := ARRAY(
        SELECT c.id FROM (
          SELECT g.id, g.title, g.title_fold COLLATE "C" AS ft,
                 greatest(word_similarity(fa, g.title_fold), word_similarity(fb, g.title_fold)) AS sim
          FROM tag g
          WHERE (fa <% g.title_fold OR fb <% g.title_fold) AND g.id <> ALL (gids) OFFSET 0) c
        ORDER BY c.sim DESC, c.ft, c.title, c.id LIMIT want);
      FOREACH x IN ARRAY hit LOOP
        IF x <> ALL (gids) THEN gids := gids || x; END IF;
      END LOOP;
    END IF;
  END IF;

  RETURN QUERY
  SELECT 2, o.n::int, g.id::bigint, g.title, g.style,
         -- Each of the tag's things is looked up by its key: a join here was planned once as a
         -- hash of every link.
         (SELECT count(*) FROM thing_tag tt
          WHERE tt.tag_id = g.id AND (SELECT true FROM place_thing pt WHERE pt.thing_id = tt.thing_id)),
         NULL::text, NULL::text
  FROM unnest(gids) WITH ORDINALITY AS o (id, n) JOIN tag g ON g.id = o.id;
END
$$;

-- A pinned search_path again (CREATE OR REPLACE dropped the one set before): the one 0010 gave
-- search_prefix_end, this schema, those of the extensions, then pg_temp.
DO $do$
BEGIN
  EXECUTE format('ALTER FUNCTION %I.search_run(text, text, int, boolean) SET search_path = %s', current_schema(),
                 (SELECT substr(c, length('search_path=') + 1)
                  FROM pg_proc p, unnest(p.proconfig) AS c
                  WHERE p.oid = 'search_prefix_end(text)'::regprocedure AND c LIKE 'search_path=%'));
END
$do$;
