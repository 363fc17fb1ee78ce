// The catalogue client: the database session with its SQL error report, the
// search for spatial references that can hold the data, and the creation of
// a new one.
#pragma once

#include "bounding_box.h"
#include "failure.h"
#include "options.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

/// Connects to the catalogue named by -D (and -s, -u, -p), then wipes the
/// password, and finds the kind of catalogue the database holds (see
/// find_catalogue_kind). Ends the run through the SQL error report when the
/// connection fails.
void open_session(options &opt);

/// Ends the run, before anything is read, when -D names an embedded
/// catalogue file that does not exist or cannot be opened (a path through
/// a file, a folder), saying which file and that -s names a server for a
/// PostgreSQL database.
void refuse_missing_catalogue(const options &opt);

/// Returns true when the catalogue -D names may turn out a spatial
/// database's own (a server's, or a file that is a GeoPackage), before it is
/// connected to.
bool may_be_spatial_catalogue(const options &opt);

/// Disconnects; a failure ends the run through the SQL error report.
void close_session();

/// A text column of a fetched row: empty when NULL.
struct text_column {
    std::string text;
    bool null = false;
};

/// A number column of a fetched row: 0 when NULL.
struct real_column {
    double value = 0;
    bool null = false;
};

/// A catalogue row as the search fetches it, columns in select order.
struct reference_row {
    int32_t srid = 0;
    text_column description; // at most 64 characters
    text_column auth_name;   // at most 255
    text_column auth_srid;   // the column's value as text, at most 12
    real_column falsex, falsey, xyunits, falsez, zunits, falsem, munits;
    text_column srtext;      // at most 2048
};

/// Returns the search statement of build_search_statement for the table of
/// the catalogue opt names. Ends the run with a message when the text it
/// would carry is not valid UTF-8.
std::string search_statement(const options &opt, const bounding_box &box,
                             const std::string &projection, const std::string &auth_name,
                             const std::string &auth_code);

/// Returns true when the catalogue holds a row of the registry entry
/// auth_name:code (a number). A failing statement ends the run through the
/// SQL error report.
bool catalogue_holds(const options &opt, const std::string &auth_name, const std::string &code);

/// Runs the search statement and passes each row to row as it is fetched;
/// returns how many there were. A failing statement ends the run through
/// the SQL error report, after the rows already passed on.
int search_spatial_references(const std::string &statement,
                              const std::function<void(const reference_row &)> &row);

/// The SQLite application id ("PELV") that marks an embedded catalogue as a
/// reference shipped with the program: create never writes into it.
inline constexpr int32_t reference_catalogue_id = 0x50454C56;

/// A new spatial reference: false origin and scale factors per axis.
struct new_reference {
    double falsex, falsey, xyunits, falsez, zunits, falsem, munits;
};

/// A new reference ready to be inserted: its identifier, values, text (the
/// one stored: "UNKNOWN" for none) and the INSERT statement that adds it.
struct reference_plan {
    int32_t srid = 0;
    new_reference values{};
    std::string srtext;
    std::string statement;
};

/// Returns the new reference that holds box, with the catalogue's next
/// identifier. Ends the run with a message, before the catalogue is asked
/// anything else, for what the catalogue cannot hold (a reversed or too
/// wide range, a text too long or not UTF-8) and for a reference catalogue.
reference_plan plan_spatial_reference(const options &opt, const bounding_box &box,
                                      const std::string &projection);

/// Runs the plan's INSERT in a transaction and makes sure the catalogue
/// holds the row under its srid; ends the run through the SQL error report
/// (nothing committed) otherwise. The transaction stays open for
/// commit_insert or rollback_insert.
void insert_spatial_reference(const options &opt, const reference_plan &plan);

/// Commits the inserted row. Returns false, with the database's first
/// reason in why, when the COMMIT fails: the row is then not kept, and the
/// failure stays the last statement's for report_last_sql_error.
bool commit_insert(std::string &why);

/// Prints the last statement's SQL error report on standard error and ends
/// the run with status 1.
[[noreturn]] void report_last_sql_error();

/// Undoes the inserted row. Its own failure is not reported: the run is
/// ending on a failure already, and a connection that closes without a
/// commit rolls back all the same.
void rollback_insert();

/// Returns text as one word of a shell command: as it stands when it holds
/// nothing the shell would read otherwise, else in single quotes.
std::string shell_word(const std::string &text);

/// Returns text as an SQL character literal: in single quotes, with every
/// single quote inside doubled.
std::string sql_literal(const std::string &text);

/// Returns the name the statements give the catalogue table: on a server
/// with its schema, so that no other role's table of that name can stand in
/// for it.
std::string catalogue_table(const options &opt);

/// Returns the search statement for box in table; with a registry entry
/// (auth_name and a numeric code) the rows must be of that entry, else with
/// a non-empty projection text they must carry exactly that text.
std::string build_search_statement(const bounding_box &box, const std::string &projection,
                                   const std::string &table, const std::string &auth_name = "",
                                   const std::string &auth_code = "");

/// Returns the reference whose false origin lies 10 % of the range below
/// each minimum and whose scales map each maximum to at most COORD_LIMIT.
new_reference compute_reference(const bounding_box &box);

/// Returns the axis ("x", "y", "z" or "m") whose range the reference cannot
/// hold: a false origin that is not finite, or a scale that is not or would
/// be stored as 0.000000. Null when it holds every axis.
const char *unheld_axis(const bounding_box &box, const new_reference &r);

/// The most characters the catalogue's coordinate-system text column holds.
inline constexpr size_t srtext_size = 2048;

/// Returns the length of text in characters: UTF-8 sequences when the text
/// is valid UTF-8, bytes otherwise, as the catalogue counts them.
size_t text_characters(const std::string &text);

/// Returns the offset of the first byte of text that is not part of valid
/// UTF-8, or npos when there is none.
size_t invalid_utf8_at(const std::string &text);

/// Returns why text, which a statement is to carry, cannot be: it is not
/// valid UTF-8. A server in a UTF-8 database refuses such a text and an
/// embedded catalogue would store bytes no other client can read, so both
/// refuse it alike, before the statement.
fault utf8_refusal(const std::string &text);

/// Returns why create cannot make a reference of box and projection: a
/// reversed range, one too wide for a reference, a text too long for the
/// catalogue or not valid UTF-8; nothing when it can.
fault reference_refusal(const bounding_box &box, const std::string &projection);

/// Returns why create cannot make a PostGIS or GeoPackage row of the
/// system: no text, a text too long or not valid UTF-8, a PROJ string
/// (PostGIS) that is not UTF-8 or names a file, which PostGIS would open on
/// the server; nothing when it can.
fault system_row_refusal(catalogue_kind k, const std::string &projection, const std::string &proj4text);

/// Returns the INSERT statement for the reference under srid into table,
/// with the coordinate-system text (or "UNKNOWN" when it is empty).
std::string build_insert_statement(int32_t srid, const new_reference &r,
                                   const std::string &projection, const std::string &table);

/// Returns the catalogue the session's database holds: spatial_references
/// where there is one; else, on a server, PostGIS's public.spatial_ref_sys,
/// and in a file GeoPackage's gpkg_spatial_ref_sys; else spatial_references
/// (whose search then fails as for any database without it). Ends the run
/// with a message, before anything is written, when the table found lacks
/// a column of its kind.
catalogue_kind find_catalogue_kind(const options &opt);

/// Names a PostGIS or GeoPackage catalogue in JSON: "postgis" or
/// "geopackage".
const char *catalogue_key(catalogue_kind k);

/// Returns the name a coordinate-system text gives its system: its first
/// quoted name, else the text itself.
std::string quoted_system_name(const std::string &text);

/// Names a PostGIS or GeoPackage catalogue in reports: "PostGIS
/// spatial_ref_sys" or "GeoPackage gpkg_spatial_ref_sys".
const char *catalogue_title(catalogue_kind k);

/// A row of a PostGIS or GeoPackage catalogue as check reports it, in the
/// words of spatial_ref_sys (GeoPackage: srs_id, organization,
/// organization_coordsys_id, definition).
struct system_row {
    int64_t srid = 0;
    text_column auth_name;
    text_column auth_srid; // the column's value as text
    text_column srtext;
};

/// Returns the statement that finds a PostGIS or GeoPackage catalogue's
/// rows of a system, in srid order: by registry entry (auth_name, in any
/// letter case, and a numeric code) when one is given, else by text.
/// Ends the run with a message when the text is not valid UTF-8.
std::string system_search_statement(const options &opt, const std::string &projection,
                                    const std::string &auth_name, const std::string &auth_code);

/// Runs a system_search_statement and passes each row on as it is fetched;
/// returns how many there were. A failing statement ends the run through
/// the SQL error report.
int search_system_rows(const std::string &statement, const std::function<void(const system_row &)> &row);

/// A registry entry's own texts, for a row written as the database's tools
/// write a registry's system.
struct entry_row_texts {
    std::string name;  // the entry's name
    std::string wkt1;  // its WKT1 as GDAL writes it
    std::string wkt2;  // its WKT2 (2015)
    std::string proj4; // its PROJ string
};

/// A new row for a PostGIS or GeoPackage catalogue, as the database's own
/// tools write one: a srid from the range the catalogue leaves to users,
/// the text, and (PostGIS) the PROJ string.
struct system_plan {
    int32_t srid = 0;
    std::string name;                  // GeoPackage's srs_name: the system's name
    std::string auth_name, auth_srid;  // the registry entry; empty for none
    std::string srtext, proj4text;
    std::string statement;
    double probe_x = 0, probe_y = 0;   // PostGIS: a point of the data, transformed once as a test
};

/// The range of srids a catalogue leaves to its users, from the first to
/// the last: PostGIS keeps 999000 and above to itself and ships the
/// registries' codes below 900000 (and 900913); GDAL numbers the systems it
/// adds to a GeoPackage from 100000.
std::pair<int32_t, int32_t> user_srids(catalogue_kind k);

/// Returns the new row for the system of the data in box. With the texts
/// of its registry entry (auth_name:auth_code, a whole-number code), a
/// GeoPackage row is the one GDAL writes (the code as srs_id when free, the
/// entry's name and WKT), and a PostGIS row of an EPSG entry below 900000
/// takes the code as srid when free, with the entry's texts; otherwise the
/// row is the system's own, under the next srid of the users' range after
/// the highest the catalogue holds there.
/// Ends the run with a message, before the catalogue is asked anything
/// else, for a text the catalogue cannot hold (none, too long, not UTF-8),
/// a PROJ string that names a file (PostGIS would open it on the server),
/// and when the range is used up.
system_plan plan_system_row(const options &opt, const std::string &projection, const std::string &auth_name,
                            const std::string &auth_code, const std::string &proj4text, const bounding_box &box,
                            const struct entry_row_texts *entry = nullptr);

/// As insert_spatial_reference, for a system_plan; in PostGIS, a point of
/// the data is also transformed from the new srid inside the transaction,
/// so a row PostGIS cannot use is never kept.
void insert_system_row(const options &opt, const system_plan &plan);
