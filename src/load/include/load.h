// Loading a shapefile set into a spatial database: a PostGIS table shaped
// as shp2pgsql -D -I shapes it (a gid key in record order, the .dbf's
// columns named and typed as it types them, a geom column of the set's
// shape type, multi for lines and polygons, with the set's dimensions, and
// a spatial index), or a GeoPackage layer written by GDAL's own driver as
// ogr2ogr -nlt PROMOTE_TO_MULTI writes it. GDAL reads the features; it is
// loaded only by a run that loads, and only inside the child process each
// load runs in, so a fault in GDAL or in the PROJ it calls ends that load,
// not the run.
//
// Each load is recorded in the target's history, pelvorn_loads, in the
// load's own transaction: a rerun finds the set there and loads nothing
// twice.
#pragma once

#include "failure.h"
#include "sqlrt.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace load {

enum class target_kind { postgis, geopackage };

/// Where a run loads.
struct destination {
    target_kind kind = target_kind::postgis;
    sqlrt::target server;                            // postgis
    const sqlrt::credentials *credentials = nullptr; // postgis; passed to children in memory only
    std::string path;                                // geopackage: the file
};

/// One set to load.
struct request {
    std::string set;       // what GDAL opens: the .shp path, or the /vsizip/ path of an archive member
    std::string name;      // the set as the history records it (text, whatever bytes the file's name
                           // holds), matched on a rerun and named by the table's comment
    int srid = 0;          // PostGIS srid / GeoPackage srs_id, chosen by the caller and present in the target
    std::string encoding;  // the .dbf's encoding as GDAL names it ("CP1252", "UTF-8");
                           // empty: GDAL's own reading of the .cpg or the language byte
    std::string schema = "public"; // postgis
    std::string table;     // a free name proposed by the caller (unique in the run and in the target)
    int64_t expected_rows = -1; // the .dbf's records, deleted ones aside; -1: the rows GDAL read
};

enum class ending { loaded, held, changed };

/// What a load did. A failed load is the error of result<loaded>: an input
/// failure whose reason is the server's or GDAL's own message.
struct loaded {
    ending how = ending::loaded;
    int64_t rows = 0;         // loaded: the rows committed; held: the rows the table holds
    double seconds = 0;       // the child's, from its start to its word back
    std::string table;        // the table holding the set (held / changed: the one the history records)
    std::string fingerprint;  // one printable token, no blanks or tabs
    std::string drop;         // changed: the statement that would drop the old table
};

class workers;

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

    /// The child's process id (for a caller that must tell it apart).
    pid_t process() const { return pid_; }

    /// Waits for the child and returns what it did, or why nothing was
    /// loaded (an input failure: the run can go on with the next set).
    result<loaded> wait();

  private:
    friend result<run> start(const request &, const destination &);
    friend class workers;
    run(pid_t pid, int fd, std::string set, workers *pool = nullptr);
    void end();

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string set_;
    workers *pool_ = nullptr; // a worker's load: the worker goes back to it
};

/// Child processes that each load GDAL once and then load sets one after
/// another: for many small sets, whose loads would each spend most of
/// their time loading GDAL. A load in a worker is as one of start, in its
/// own transaction, and a fault in GDAL ends that worker and that load
/// only (the next start makes another). The workers are made from the
/// process as it is when each is first needed, so the destination's
/// credentials must live as long as the workers; every run must end before
/// them.
class workers {
  public:
    /// At most most workers, made as they are needed.
    workers(const destination &d, int most);
    ~workers();
    workers(const workers &) = delete;
    workers &operator=(const workers &) = delete;

    /// As load::start, in an idle worker, or a new one while fewer than
    /// most are busy. Fails (kind run) when all most are busy or no process
    /// can be started.
    result<run> start(const request &r);

  private:
    friend class run;
    struct process {
        pid_t pid = -1;
        int requests = -1, words = -1;
        bool busy = false;
    };
    // The worker has answered (alive) or has ended, and was reaped.
    void done_with(pid_t pid, bool alive);

    destination d_;
    int most_;
    std::vector<process> all_;
};

/// Makes the target ready, in a child process, before any load: GDAL is
/// loaded (its absence a failure naming its Debian package), a GeoPackage
/// file that does not exist is made by GDAL's GeoPackage driver, and the
/// history table pelvorn_loads is created when missing (PostGIS: the table
/// public.pelvorn_loads; GeoPackage: an attributes table listed in
/// gpkg_contents). Every failure is of kind run.
fault prepare(const destination &d);

/// Starts one load in a child process of its own, which opens its own
/// connection (the credentials pass to it in memory, never through a
/// command line or the environment). In the child the fingerprint is
/// computed and the history asked: a recorded table that still holds this
/// fingerprint with its recorded row count gives ending::held; a recorded
/// table, still there, of another fingerprint gives ending::changed (drop
/// says how to remove it); neither loads anything. Else the set is loaded
/// into r.table in ONE transaction (table, rows, index or layer, checks,
/// history row, table comment naming the set) that commits only when every
/// check holds: the rows the caller expects, the geometry column's srid and
/// type, its registration. A name taken meanwhile fails the load; nothing
/// is replaced. Fails (kind run) only when no process can be started.
result<run> start(const request &r, const destination &d);

/// start, then wait.
result<loaded> load_set(const request &r, const destination &d);

/// The set's fingerprint as start records it: the sizes of its files (.shp,
/// .shx, .dbf, .prj, .cpg) and a SHA-256 of each file's first and last 64 KB
/// (its header within them, a .prj whole), no times, so a copy or an unzip
/// keeps it. Computed in a child (GDAL's VSI reads archive members).
result<std::string> fingerprint(const std::string &set);

/// What the history of a target says of a set, as a load would find it.
struct history_word {
    std::string fingerprint;         // the set's, as start records it
    std::optional<loaded> recorded;  // held or changed; none: a load would load the set
};

/// Asks d's history, in a child (the fingerprint is read through GDAL),
/// what start would find for r before it loads: held (its recorded table
/// still holds it), changed (a recorded table holds another version of it,
/// with the statement that drops it) or nothing, as start decides it.
/// Nothing is made or changed in the target, and a target without a history
/// holds nothing. Fails (an input failure) when the set or the target
/// cannot be read, with the reason; (kind run) when no process can be
/// started.
result<history_word> look_up(const request &r, const destination &d);

/// Asks d's history, in a child, which of the loads rs (each of this run,
/// into a table the run named) committed: for each, the rows its history
/// row records, or -1 where there is none. For a run ended while its
/// loads were under way: a child that committed may have been ended
/// before it said so. Fails (kind run) when the target cannot be asked.
result<std::vector<int64_t>> committed(const std::vector<request> &rs, const destination &d);

/// Nothing when GDAL can be loaded, else its failure (kind run), naming the
/// package that brings it. Asked in a child, so the run itself never loads
/// GDAL.
fault gdal_present();

} // namespace load
