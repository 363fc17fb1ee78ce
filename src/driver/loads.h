// -o load after the groups are answered: every set given a srid is loaded
// into a table of its own, each load in a child process of its own, and
// every set named is said with what came of it.
#pragma once

#include "catalogue.h"
#include "failure.h"
#include "groups.h"
#include "load.h"
#include "load_lines.h"
#include "options.h"
#include "sqlrt.h"
#include "view.h"

#include <cstdint>
#include <string>
#include <vector>

/// A set to load, under the srid its group found or made.
struct set_to_load {
    int32_t number = 0;
    std::string file;     // the set as the run names it
    std::string source;   // what GDAL opens: the .shp, or /vsizip/ and the archive's member
    int64_t srid = 0;
    std::string encoding; // GDAL's name of the .dbf's encoding; empty: GDAL's own reading
    std::string table;    // free in the run and in the target
    int64_t size = 0;     // its main file's length: the large sets go first
    int64_t expected_rows = -1; // its records, those marked deleted aside; -1: not counted (an archive's)
    int64_t deleted = 0;        //     those marked deleted
};

/// Returns the name a set's load is recorded under, in the history and the
/// table's comment: the run's name of it escaped as the plan escapes a
/// field, so that a name whose bytes are not UTF-8 (a zip's Latin-1 or
/// CP437 names) is text either target stores, and reads back as one name
/// only.
std::string recorded_name(const std::string &file);

/// Returns the request of the load of s.
load::request request_of(const set_to_load &s);

/// Returns what the run says of s after its load ended in done: loaded,
/// held in the table the history records, not loaded for a changed set
/// (with the statement that drops the old table), or failed with why.
set_load outcome_of(const set_to_load &s, result<load::loaded> done);

/// Returns how many records of the attribute table e names are not
/// marked deleted, counted from their first bytes; -1 where that cannot be
/// read (a set in an archive, a file cut short).
int64_t live_records(const load_extent &e);

/// What the groups' answers leave to the loads: the sets to load, and
/// those that will not be, each with why.
struct load_plan {
    std::vector<set_to_load> sets;
    std::vector<set_load> not_loaded;
};

/// Returns the plan of the loads: each set of a group with a srid in a
/// table of its own that names gives (the GDAL path of a set in an
/// archive, its encoding from its .cpg), the others not loaded with their
/// group's reason; then left_out, the sets that could not be read.
load_plan plan_loads(const options &opt, std::vector<set_group> &groups, table_names &names,
                     std::vector<set_load> left_out);

/// Where the loads go and who logs in; the credentials reach the children
/// in memory only.
struct load_target {
    const kind_traits *traits = nullptr;
    load::destination where;
};

/// How many loads run at once: -T, else the processors up to 8. Loads
/// into one GeoPackage write it in turn, each reading its set meanwhile.
int loads_at_once(const options &opt);

/// Says the sets that are not loaded, then loads the others, the largest
/// first, as many at once as loads_at_once allows, each told through view
/// as it ends, then the summary. unloaded is set to how many sets named
/// are neither loaded nor held. A SIGINT, SIGTERM or SIGHUP ends the loads
/// under way (their transactions roll back), keeps those committed, and
/// after the summary ends the run by the signal: the returned failure.
fault run_loads(const options &opt, run_view &view, const load_target &t, load_plan &plan, size_t &unloaded);
