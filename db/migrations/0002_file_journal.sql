-- Files below the web directory that are to go. A deletion records the files of its image rows in
-- the transaction that deletes the rows, an upload records the files it is about to write before
-- writing them and drops the entries in the transaction that adds its rows. Whatever a crash
-- leaves here is finished later: a file is removed unless an image row names it, then its entry
-- goes. Paths are stored paths, as in place_image.image.

CREATE TABLE IF NOT EXISTS file_journal (
    id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    path       text NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS file_journal_created_at_idx ON file_journal (created_at);
