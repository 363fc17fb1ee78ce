// Loading a shapefile set into a PostGIS table, shaped as shp2pgsql -D -I
// shapes it: a gid key in record order, the .dbf's columns named and typed
// as it types them, a geom column of the set's shape type (multi for lines
// and polygons) with the set's dimensions, and a spatial index. GDAL reads
// the features; it is loaded only by a run that loads, and only inside the
// child process each load runs in, so a fault in GDAL or in the PROJ it
// calls ends that load, not the run.
#pragma once

#include "failure.h"
#include "sqlrt.h"

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace load {

/// One set to load.
struct request {
    std::string set;       // the .shp path, or a /vsizip/ path of an archive member
    int srid = 0;          // the system the caller chose: every geometry carries it
    std::string encoding;  // the .dbf's encoding as GDAL names it ("CP1252", "UTF-8");
                           // empty: GDAL's own reading of the .cpg or the language byte
    std::string schema = "public";
    std::string table;     // free in schema: the caller checked it
    int64_t expected_rows = -1; // the .dbf's records, deleted ones aside; -1: the rows GDAL read
};

/// A load that committed.
struct loaded {
    int64_t rows = 0;
    double seconds = 0; // the child's, from its start to its word back
};

/// A load under way in its child process. The child ends, its transaction
/// rolled back, when the object goes before it has finished.
class run {
  public:
    run(run &&other) noexcept;
    run &operator=(run &&) = delete;
    run(const run &) = delete;
    ~run();

    /// The descriptor that turns readable when the child has finished, for
    /// a caller that waits on several loads at once.
    int descriptor() const { return fd_; }

    /// Waits for the child and returns what it did: the rows loaded, or why
    /// nothing was (an input failure: the run can go on with the next set).
    result<loaded> wait();

  private:
    friend result<run> start(const request &, const sqlrt::target &, const sqlrt::credentials *);
    run(pid_t pid, int fd, std::string set);
    void end();

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string set_;
};

/// Starts the load of r into the PostGIS database of t in a child process
/// of its own, which opens its own connection (the credentials pass to it
/// in memory, never through a command line or the environment). In ONE
/// transaction the child creates the table, copies the rows in, builds the
/// index and checks the table (its rows, its geometry column's srid and
/// type, its registration in geometry_columns); it commits only when every
/// check holds. Fails (kind run) only when no process can be started.
result<run> start(const request &r, const sqlrt::target &t, const sqlrt::credentials *c);

/// start, then wait.
result<loaded> load_set(const request &r, const sqlrt::target &t, const sqlrt::credentials *c);

/// Nothing when GDAL can be loaded, else its failure (kind run), naming
/// the package that brings it. Asked in a child, so the run itself never
/// loads GDAL.
fault gdal_present();

} // namespace load
