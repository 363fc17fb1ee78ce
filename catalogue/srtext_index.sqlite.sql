-- The index that serves the search's one selective condition, srtext = '...',
-- in the embedded catalogue: a catalogue of a million rows answers in
-- milliseconds instead of scanning every row.
CREATE INDEX IF NOT EXISTS spatial_references_srtext ON spatial_references (srtext);
