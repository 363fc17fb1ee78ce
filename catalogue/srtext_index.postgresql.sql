-- The index that serves the search's one selective condition, srtext = '...',
-- on a PostgreSQL server. A hash index, because a b-tree refuses entries
-- above about 2.7 KB, which a 2048-character text exceeds in a multibyte
-- encoding; equality is all the search asks of it.
CREATE INDEX IF NOT EXISTS spatial_references_srtext ON spatial_references USING hash (srtext);
