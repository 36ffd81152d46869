-- A short pending list for the trigram indexes. GIN keeps new rows in an unsorted list that
-- every search of the index reads in full until a vacuum merges it or it reaches
-- gin_pending_list_limit (4 MB by default): after a few thousand new things each search read
-- hundreds of pages and took several times as long. At 64 kB a search reads a few pages at
-- most, while a bulk import still files its trigrams in batches (with no list at all an import
-- took about three times as long). Whatever is pending now is merged here.

ALTER INDEX thing_title_trgm_idx SET (gin_pending_list_limit = 64);
ALTER INDEX thing_description_trgm_idx SET (gin_pending_list_limit = 64);
ALTER INDEX thing_title_fold_trgm_idx SET (gin_pending_list_limit = 64);
ALTER INDEX thing_description_fold_trgm_idx SET (gin_pending_list_limit = 64);
ALTER INDEX place_title_fold_trgm_idx SET (gin_pending_list_limit = 64);
ALTER INDEX tag_title_fold_trgm_idx SET (gin_pending_list_limit = 64);
ALTER INDEX search_word_trgm_idx SET (gin_pending_list_limit = 64);
ALTER INDEX thing_details_search_trgm_idx SET (gin_pending_list_limit = 64);

SELECT gin_clean_pending_list(c.oid)
FROM pg_class c JOIN pg_am a ON a.oid = c.relam
WHERE a.amname = 'gin' AND c.relkind = 'i'
  AND c.relname IN ('thing_title_trgm_idx', 'thing_description_trgm_idx', 'thing_title_fold_trgm_idx',
                    'thing_description_fold_trgm_idx', 'place_title_fold_trgm_idx', 'tag_title_fold_trgm_idx',
                    'search_word_trgm_idx', 'thing_details_search_trgm_idx')
  AND c.relnamespace = current_schema()::regnamespace;
