-- Our functions find what they call whatever the caller's search_path: a dump replayed by plain
-- psql empties the path before it builds the indexes, and an operator's session may set its own.
--
-- Two ways, by what a function costs per call. The PL/pgSQL functions that run once per search
-- or once per written row get a pinned path, which costs a little on every call. The SQL helpers
-- name search_fold with its schema instead: search_contains and search_word_start are inlined
-- into the statements that call them, which a pinned path would prevent, and search_details_text
-- (an index expression) is kept alike. Their values stay the same, so the index built on
-- search_details_text stays valid. search_fold runs for every row an index or a search looks at,
-- where a pinned path doubled its cost; its body names only pg_catalog's functions and unaccent
-- through its schema, so it needs none.

DO $do$
DECLARE
  here text := current_schema();
  path text;
  helper text;
BEGIN
  -- This schema, then those of the extensions (their operators and functions), then pg_temp, so
  -- that no temporary object can stand in for one of ours.
  SELECT string_agg(quote_ident(p.name), ', ' ORDER BY p.rank, p.name) || ', pg_temp' INTO path
  FROM (SELECT here AS name, 0 AS rank
        UNION
        SELECT n.nspname, 1 FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace
        WHERE e.extname IN ('pg_trgm', 'unaccent') AND n.nspname <> here) AS p;
  EXECUTE format('ALTER FUNCTION %I.search_run(text, text, int, boolean) SET search_path = %s', here, path);
  EXECUTE format('ALTER FUNCTION %I.search_prefix_end(text) SET search_path = %s', here, path);
  EXECUTE format('ALTER FUNCTION %I.search_word_collect() SET search_path = %s', here, path);

  FOREACH helper IN ARRAY ARRAY[
    $f$
    CREATE OR REPLACE FUNCTION @schema@.search_contains(value text) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    AS $$ SELECT '%' || replace(replace(replace(@schema@.search_fold(value), '\', '\\'), '%', '\%'), '_', '\_') || '%' $$
    $f$,
    $f$
    CREATE OR REPLACE FUNCTION @schema@.search_word_start(value text) RETURNS text
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    AS $$ SELECT '(^|[^[:alnum:]])' || regexp_replace(@schema@.search_fold(value), '([^[:alnum:][:space:]])', '\\\1', 'g') $$
    $f$,
    $f$
    CREATE OR REPLACE FUNCTION @schema@.search_details_text(serial_number text, model text, fields jsonb) RETURNS text
    LANGUAGE sql IMMUTABLE PARALLEL SAFE
    AS $$
      SELECT @schema@.search_fold(concat_ws(' ', serial_number, model,
                                            (SELECT string_agg(f ->> 'value', ' ') FROM jsonb_array_elements(fields) AS f)))
    $$
    $f$]
  LOOP
    EXECUTE replace(helper, '@schema@', quote_ident(here));
  END LOOP;
END
$do$;
