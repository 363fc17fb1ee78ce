-- The spatial-reference catalogue table. One text serves SQLite and
-- PostgreSQL alike. srid is the primary key, so two inserts of one
-- identifier cannot both succeed; the length checks make SQLite hold the
-- same limits that PostgreSQL's varchar sizes hold.
CREATE TABLE spatial_references (
    srid        INTEGER NOT NULL PRIMARY KEY,
    description VARCHAR(64) CHECK (length(description) <= 64),
    auth_name   VARCHAR(255) CHECK (length(auth_name) <= 255),
    auth_srid   INTEGER,
    falsex      DOUBLE PRECISION,
    falsey      DOUBLE PRECISION,
    xyunits     DOUBLE PRECISION,
    falsez      DOUBLE PRECISION,
    zunits      DOUBLE PRECISION,
    falsem      DOUBLE PRECISION,
    munits      DOUBLE PRECISION,
    srtext      VARCHAR(2048) CHECK (length(srtext) <= 2048)
);
