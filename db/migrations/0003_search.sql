-- Search across things, places and tags that ignores case, accents and ё/е.
--
-- unaccent() is only STABLE (its dictionary could be swapped), so it cannot appear in an index
-- expression. search_fold() pins the dictionary and is declared IMMUTABLE; a change of
-- unaccent's rules file then needs a REINDEX of the indexes below. Both extensions are trusted,
-- so the database owner may create them without superuser rights.

CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE EXTENSION IF NOT EXISTS unaccent;

-- unaccent is reached through the schema it was created in, looked up once here, so the
-- wrapper does not depend on the caller's search_path. PL/pgSQL rather than SQL: an SQL body
-- calling a STABLE function is never inlined, and called as a function it costs twice as much
-- per row. Greek final sigma folds to the ordinary one.
DO $do$
DECLARE
  ext_schema text := (SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace
                      WHERE e.extname = 'unaccent');
BEGIN
  EXECUTE format($f$
    CREATE OR REPLACE FUNCTION search_fold(value text) RETURNS text
    LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
    AS $body$ BEGIN RETURN translate(lower(%1$I.unaccent(%2$L::regdictionary, value)), 'ς', 'σ'); END $body$
  $f$, ext_schema, ext_schema || '.unaccent');
END
$do$;

-- The LIKE pattern that finds the folded text anywhere, with %, _ and \ taken literally.
CREATE OR REPLACE FUNCTION search_contains(value text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT '%' || replace(replace(replace(search_fold(value), '\', '\\'), '%', '\%'), '_', '\_') || '%' $$;

-- The regular expression that finds the folded text at the start of a word; every character
-- that is not a letter, digit or blank is escaped, so it stands for itself.
CREATE OR REPLACE FUNCTION search_word_start(value text) RETURNS text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
AS $$ SELECT '(^|[^[:alnum:]])' || regexp_replace(search_fold(value), '([^[:alnum:][:space:]])', '\\\1', 'g') $$;

-- Prefix search walks these in order (^@ uses a btree in the C collation); infix search and
-- similarity use the trigram ones.
CREATE INDEX IF NOT EXISTS thing_title_fold_idx ON thing ((search_fold(title)) COLLATE "C");
CREATE INDEX IF NOT EXISTS thing_title_fold_trgm_idx ON thing USING gin (search_fold(title) gin_trgm_ops);
CREATE INDEX IF NOT EXISTS thing_description_fold_trgm_idx ON thing USING gin (search_fold(description) gin_trgm_ops);
CREATE INDEX IF NOT EXISTS place_title_fold_idx ON place ((search_fold(title)) COLLATE "C");
CREATE INDEX IF NOT EXISTS place_title_fold_trgm_idx ON place USING gin (search_fold(title) gin_trgm_ops);
CREATE INDEX IF NOT EXISTS tag_title_fold_trgm_idx ON tag USING gin (search_fold(title) gin_trgm_ops);

-- The words of thing titles, folded. A misspelt text is compared with these few thousand words
-- instead of every title; the things holding the closest words are then found by the indexes
-- above. Words are only added (a word no thing holds any more finds nothing and costs nothing).
CREATE TABLE IF NOT EXISTS search_word (
    word text PRIMARY KEY
);
CREATE INDEX IF NOT EXISTS search_word_trgm_idx ON search_word USING gin (word gin_trgm_ops);

CREATE OR REPLACE FUNCTION search_word_collect() RETURNS trigger
LANGUAGE plpgsql
AS $$
BEGIN
  INSERT INTO search_word (word)
  SELECT DISTINCT w FROM regexp_split_to_table(search_fold(NEW.title), '[^[:alnum:]]+') AS w
  WHERE length(w) >= 3
  ON CONFLICT DO NOTHING;
  RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER thing_search_word AFTER INSERT OR UPDATE OF title ON thing
FOR EACH ROW EXECUTE FUNCTION search_word_collect();

INSERT INTO search_word (word)
SELECT DISTINCT w FROM thing, regexp_split_to_table(search_fold(title), '[^[:alnum:]]+') AS w
WHERE length(w) >= 3
ON CONFLICT DO NOTHING;
