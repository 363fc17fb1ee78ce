// The loader's next step: for each set, the command that loads it into the
// database whose catalogue answered, under the srid found, held or made.
#pragma once

#include "file_read.h"
#include "headers.h"
#include "options.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

/// What a set's load line needs of it, kept from its reading to the answer.
struct load_set {
    int32_t number = 0;        // the set's number in the run
    std::string main;          // its main file, as spelled where it was found
    size_t archive_size = 0;   // the archive part of main; 0: none

    int32_t shape_type = 0;    // its main file's shape type (offset 32)
    int language_driver = 0;   // its .dbf's language driver byte (offset 29)
    std::string quoted_field;  // the first of its fields whose name holds a double quote; empty: none
};

/// Returns what the load line of set number needs, from its files and its
/// attribute table's header.
load_set load_set_of(int32_t number, const file_read *files, const dbf_header &dbf);

/// Returns the text of the set's .cpg file, read now (read_code_page);
/// empty where it has none.
std::string code_page_text(archive_shelf &archives, const load_set &s);

/// The tables and layers the load lines of a run give: each name once in
/// the run, and none that the database holds already, in which the load
/// would fail. One a run, owned by it.
class table_names {
  public:
    /// Takes the names the database holds (names_taken_by_loads); with
    /// any_case, as a GeoPackage's, they stand for themselves in any
    /// letter case, as SQLite and GDAL compare them.
    void held(const std::vector<std::string> &names, bool any_case);

    /// Returns a name not given yet and not held: wanted, else wanted with
    /// the first number that makes one (wanted_2, wanted_3, ...), within the
    /// 63 bytes of a PostgreSQL name. held_name is set to the first name
    /// passed over that the database holds, as it spells it; empty for none.
    std::string give(const std::string &wanted, std::string &held_name);

  private:
    bool taken(const std::string &name, std::string &held_name) const;

    std::unordered_set<std::string> given_;
    std::unordered_map<std::string, std::string> held_; // each as compared (lower case where any_case_): as held
    bool any_case_ = false;
};

/// Returns the name a set's table is given when it is free: its main
/// file's name in the letters and digits PostgreSQL takes without quotes.
std::string wanted_table(const load_set &s);

/// What a spatial database's answer gives load lines to: the sets, as
/// read, and the run's names of their tables. Null sets: none.
struct load_request {
    const std::vector<load_set> *sets = nullptr;
    table_names *tables = nullptr;
};

/// One set's load line.
struct load_line {
    int32_t set = 0;
    std::string table;   // the table or layer the set goes into, one of its own in the run
    std::string command; // a bash command, run from where the run was started, whose status
                         // is not 0 where the set was not loaded, and then no table is left;
                         // empty where none loads the set, which note says
    std::string note;    // what the user should know before running it; empty for nothing
};

/// Returns the iconv name of the encoding that shp2pgsql must be told (-W)
/// for a set whose .cpg reads code_page: from a textual one ("UTF-8", "ANSI
/// 1252", "CP850"); empty where shp2pgsql finds it itself (a numeric .cpg,
/// a language driver byte) or it is not known, which note then says.
std::string encoding_to_tell(const std::string &code_page, int language_driver, std::string &note);

/// Returns the line that loads each set: into PostGIS with shp2pgsql (or,
/// for a set in an archive, with ogr2ogr's PostgreSQL dump) through psql,
/// in one transaction, under srid; into a GeoPackage with ogr2ogr under
/// auth_name:auth_code, the file's row of it being srid, and nothing for a
/// system without an entry (GDAL would add a row of its own) nor without a
/// row (srid 0); kind is the catalogue the database holds. Lines and
/// polygons are loaded as their multi types, which every record fits. Each
/// set's table is a name that names gives.
std::vector<load_line> load_lines(const options &opt, catalogue_kind kind, int64_t srid,
                                  const std::string &auth_name, const std::string &auth_code,
                                  const std::vector<load_set> &sets, table_names &names);

/// Returns the path GDAL opens the set by: its main file, a member of an
/// archive through /vsizip/ (where GDAL reads a backslash in the member's
/// name as a folder's slash and finds the member only by that name), an
/// object at a URL through /vsis3/ or /vsicurl/.
std::string gdal_open_path(const load_set &s);

/// Returns the connection string psql gets: the database, server(s) and
/// user of the run as libpq keywords, each value quoted as libpq reads it,
/// so no value can stand for another parameter.
std::string psql_conninfo(const options &opt);
