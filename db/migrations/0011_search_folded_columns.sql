-- The folded texts the search compares, stored beside the texts and kept by the database
-- (generated columns; search_fold is IMMUTABLE). Folding per row in a search cost as much as the
-- rest of it when a text matched half the things. Adding the columns rewrites the four tables
-- once, folding every row: about two seconds for 100,000 things. A change of unaccent's rules
-- file (see 0003) now also wants the columns folded again, by rewriting each text with itself.
--
-- The expression indexes on search_fold(...) give way to indexes on these columns. The ordered
-- one also holds title and id, the whole order a search lists things in, so that a search can
-- walk it and stop at its limit instead of sorting every match.

ALTER TABLE thing
  ADD COLUMN IF NOT EXISTS title_fold text GENERATED ALWAYS AS (search_fold(title)) STORED,
  ADD COLUMN IF NOT EXISTS description_fold text GENERATED ALWAYS AS (search_fold(description)) STORED;
ALTER TABLE place ADD COLUMN IF NOT EXISTS title_fold text GENERATED ALWAYS AS (search_fold(title)) STORED;
ALTER TABLE tag ADD COLUMN IF NOT EXISTS title_fold text GENERATED ALWAYS AS (search_fold(title)) STORED;
ALTER TABLE thing_details
  ADD COLUMN IF NOT EXISTS search_text text
  GENERATED ALWAYS AS (search_details_text(serial_number, model, fields)) STORED;

DROP INDEX IF EXISTS thing_title_fold_idx;
DROP INDEX IF EXISTS thing_title_fold_trgm_idx;
DROP INDEX IF EXISTS thing_description_fold_trgm_idx;
DROP INDEX IF EXISTS place_title_fold_idx;
DROP INDEX IF EXISTS place_title_fold_trgm_idx;
DROP INDEX IF EXISTS tag_title_fold_trgm_idx;
DROP INDEX IF EXISTS thing_details_search_trgm_idx;

-- A short pending list, as for the other trigram indexes.
CREATE INDEX IF NOT EXISTS thing_title_fold_order_idx ON thing (title_fold COLLATE "C", title, id);
CREATE INDEX IF NOT EXISTS thing_title_fold_trgm_idx ON thing
USING gin (title_fold gin_trgm_ops) WITH (gin_pending_list_limit = 64);
CREATE INDEX IF NOT EXISTS thing_description_fold_trgm_idx ON thing
USING gin (description_fold gin_trgm_ops) WITH (gin_pending_list_limit = 64);
CREATE INDEX IF NOT EXISTS place_title_fold_order_idx ON place (title_fold COLLATE "C", title, id);
CREATE INDEX IF NOT EXISTS place_title_fold_trgm_idx ON place
USING gin (title_fold gin_trgm_ops) WITH (gin_pending_list_limit = 64);
CREATE INDEX IF NOT EXISTS tag_title_fold_trgm_idx ON tag
USING gin (title_fold gin_trgm_ops) WITH (gin_pending_list_limit = 64);
CREATE INDEX IF NOT EXISTS thing_details_search_text_trgm_idx ON thing_details
USING gin (search_text gin_trgm_ops) WITH (gin_pending_list_limit = 64);

-- Statistics for the new columns where there are rows. An empty table is left unanalysed: its
-- statistics would then say it stays empty, and plans made for the first rows would ignore the
-- indexes.
DO $$
BEGIN
  IF EXISTS (SELECT 1 FROM thing) THEN
    ANALYZE thing, place, tag, thing_details;
  END IF;
END
$$;
