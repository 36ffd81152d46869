-- The search also finds a thing by its serial number, its model and the values of its own
-- fields (thing_details). One folded text of the three, so that one trigram index serves them.

CREATE OR REPLACE FUNCTION search_details_text(serial_number text, model text, fields jsonb) RETURNS text
LANGUAGE sql IMMUTABLE PARALLEL SAFE
AS $$
  SELECT search_fold(concat_ws(' ', serial_number, model,
                               (SELECT string_agg(f ->> 'value', ' ') FROM jsonb_array_elements(fields) AS f)))
$$;

CREATE INDEX IF NOT EXISTS thing_details_search_trgm_idx ON thing_details
USING gin (search_details_text(serial_number, model, fields) gin_trgm_ops);
