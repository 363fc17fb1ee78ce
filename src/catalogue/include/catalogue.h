// The catalogue client: the database session with its SQL error report, the
// search for spatial references that can hold the data (or, in a spatial
// database's own catalogue, the rows of the data's system), and the
// creation of a new one. Every function returns what it found or did, or
// what went wrong; none prints or ends the run.
#pragma once

#include "bounding_box.h"
#include "failure.h"
#include "options.h"
#include "secret.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sqlrt {
class connection;
class transaction;
struct outcome;
} // namespace sqlrt

/// What each kind of catalogue is: its table, its columns in the words of
/// spatial_references (srid, auth_name, auth_srid, srtext), the range of ids
/// it leaves to its users, and how it is named. One table, read by the
/// session, the search and the creation alike.
struct kind_traits {
    catalogue_kind kind;
    const char *title;       // in reports: "PostGIS spatial_ref_sys"
    const char *key;         // in JSON: "postgis"; null for the program's own
    const char *server_table; // as statements name it on a server
    const char *file_table;   //     and in a file
    const char *srid, *auth_name, *auth_srid, *srtext; // its columns
    const char *all_columns;  // every column an INSERT names, in the table's order
    int32_t first_srid, last_srid; // the ids the catalogue leaves to its users
};

/// Returns the traits of a kind of catalogue.
const kind_traits &traits_of(catalogue_kind k);

/// The database session of a run: its connection and what its catalogue is.
struct session {
    std::unique_ptr<sqlrt::connection> conn;
    std::string database;        // -D: a file or a database on a server
    bool on_server = false;      // -s was given, or a service names the server
    catalogue_kind kind = catalogue_kind::references;
    const kind_traits *traits = nullptr;
    std::string table;           // the catalogue table as statements name it
    session();
    ~session();
};

/// Returns the failure that the SQL error report of an operation's outcome
/// is: "EXEC SQL error ..." and one entry a diagnostic, then extra (under
/// the outcome's code) when it is given.
failure sql_failure(const sqlrt::outcome &o, const std::string &extra = {});

/// Connects to the catalogue named by -D (and -s, -u, and -p's password),
/// then wipes the password, and finds the kind of catalogue the database
/// holds (see find_catalogue_kind), which the session keeps. Returns the
/// SQL error report when the connection fails. With served, the password
/// that connected (given, or typed at the prompt) is copied there, for
/// connections of the run's own children.
result<std::unique_ptr<session>> open_session(const options &opt, secret &password, secret *served = nullptr);

/// Returns, before anything is read, why -D cannot name an embedded
/// catalogue file: it does not exist or cannot be opened (a path through a
/// file, a folder), or it is no SQLite file at all (the SQL error report of
/// the connect, and the file named as neither kind); nothing where it can,
/// or for a server.
fault refuse_missing_catalogue(const options &opt);

/// Returns true when the catalogue -D names may turn out a spatial
/// database's own (a server's, or a file that is a GeoPackage), before it is
/// connected to.
bool may_be_spatial_catalogue(const options &opt);

/// Disconnects; returns the SQL error report of a failure.
fault close_session(session &s);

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

/// Returns the search statement of build_search_statement for the
/// session's table; or why the text it would carry cannot be (not UTF-8).
result<std::string> search_statement(const session &s, const bounding_box &box, const std::string &projection,
                                     const std::string &auth_name, const std::string &auth_code);

/// Returns true when the catalogue holds a row of the registry entry
/// auth_name:code (a number); or the SQL error report.
result<bool> catalogue_holds(session &s, const std::string &auth_name, const std::string &code);

/// Runs the search statement and passes each row to row as it is fetched;
/// returns how many there were, or the SQL error report (the rows before it
/// passed on).
result<int> search_spatial_references(session &s, const std::string &statement,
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
/// identifier; or, before the catalogue is asked anything else, why the
/// catalogue cannot hold it (a reversed or too wide range, a text too long
/// or not UTF-8, a reference catalogue), or the SQL error report.
result<reference_plan> plan_spatial_reference(session &s, const bounding_box &box, const std::string &projection);

/// The write transaction of a create, which rolls back when it goes unless
/// committed: the row it adds is inserted and checked inside it.
class pending_row {
  public:
    explicit pending_row(std::unique_ptr<sqlrt::transaction> t);
    pending_row(pending_row &&) noexcept;
    ~pending_row();
    /// Commits. Returns false, with the database's first reason in why and
    /// its SQL error report in report, when the COMMIT fails: the row is
    /// not kept then.
    bool commit(std::string &why, failure &report);
    /// Undoes the row now.
    void rollback();

  private:
    std::unique_ptr<sqlrt::transaction> t_;
};

/// Begins a create's write transaction and takes, inside it, the lock that
/// makes the creators of this catalogue take turns (an SQLite file's
/// exclusive lock; on a server a lock of the transaction keyed on the
/// table), waiting for it as long as the lock timeout; what the catalogue
/// is asked from then on is what the INSERT meets. Returns the SQL error
/// report when the lock cannot be had.
result<pending_row> begin_create(session &s);

/// Runs the plan's INSERT in the transaction row and makes sure the
/// catalogue holds the row under its srid; returns the SQL error report
/// (nothing kept).
fault insert_spatial_reference(session &s, pending_row &row, const reference_plan &plan);

/// Returns text as one word of a bash command: as it stands when it holds
/// nothing the shell would read otherwise, else in single quotes; where
/// those cannot carry it (a line end, a tab, a control character, a byte
/// that is not UTF-8), in $'...' with such bytes spelled. The word holds no
/// control character, so a terminal shows it as it is pasted.
std::string shell_word(const std::string &text);

/// Returns text as an SQL character literal: in single quotes, with every
/// single quote inside doubled.
std::string sql_literal(const std::string &text);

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

/// Returns why a coordinate-system text cannot be stored in a catalogue
/// column of size characters: it is longer, or not valid UTF-8.
fault text_refusal(const std::string &projection, size_t size);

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

/// Returns the catalogue the connection's database holds: spatial_references
/// where there is one; else, on a server, PostGIS's public.spatial_ref_sys,
/// and in a file GeoPackage's gpkg_spatial_ref_sys; else spatial_references
/// (whose search then fails as for any database without it). Returns why,
/// before anything is written, when the table found lacks a column of its
/// kind, or the SQL error report.
result<catalogue_kind> find_catalogue_kind(sqlrt::connection &c, bool on_server);

/// Returns the name a coordinate-system text gives its system: its first
/// quoted name, else the text itself.
std::string quoted_system_name(const std::string &text);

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
/// letter case, and a numeric code) when one is given, else by text (or,
/// given gdal_form, by the text or the definition GDAL writes of it, which
/// GDAL's tools and create keep in a GeoPackage); or why the text cannot be
/// carried (not UTF-8).
result<std::string> system_search_statement(const session &s, const std::string &projection,
                                            const std::string &auth_name, const std::string &auth_code,
                                            const std::string &gdal_form = {});

/// Returns the statement that finds a PostGIS or GeoPackage catalogue's row
/// of srid (search_system_rows runs it).
std::string system_srid_statement(const session &s, int64_t srid);

/// Runs a system_search_statement and passes each row on as it is fetched;
/// returns how many there were, or the SQL error report.
result<int> search_system_rows(session &s, const std::string &statement,
                               const std::function<void(const system_row &)> &row);

/// Returns the names that a table a load makes cannot take in a PostGIS or
/// GeoPackage database: on PostGIS those of the relations in the schemas
/// loads go into (public, where GDAL's dump writes, and the login's current
/// schema, where shp2pgsql's does); in a GeoPackage those of its tables,
/// views and indexes. Or the SQL error report.
result<std::vector<std::string>> names_taken_by_loads(session &s);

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

/// A registry entry's own texts, for a row written as the database's tools
/// write a registry's system.
struct entry_row_texts {
    std::string name;  // the entry's name
    std::string wkt1;  // its WKT1 as GDAL writes it
    std::string wkt2;  // its WKT2 (2015)
    std::string proj4; // its PROJ string
};

/// Returns the new row for the system of the data in box. With the texts
/// of its registry entry (auth_name:auth_code, a whole-number code), a
/// GeoPackage row is the one GDAL writes (the code as srs_id when free, the
/// entry's name and WKT), and a PostGIS row of an EPSG entry below 900000
/// takes the code as srid when free, with the entry's texts; otherwise the
/// row is the system's own, under the next srid of the users' range after
/// the highest the catalogue holds there; in a GeoPackage, for a system of
/// no registry's (no auth_name), its definition is entry's wkt1 when one is
/// given (GDAL's own WKT1 of the text, which GDAL's driver looks for when it
/// writes a layer in the system), else the text. Returns, before the catalogue is
/// asked anything else, why no row can be made (no text, one too long or
/// not UTF-8, a PROJ string that names a file, which PostGIS would open on
/// the server) or the range is used up; or the SQL error report.
result<system_plan> plan_system_row(session &s, const std::string &projection, const std::string &auth_name,
                                    const std::string &auth_code, const std::string &proj4text,
                                    const bounding_box &box, const entry_row_texts *entry = nullptr);

/// As insert_spatial_reference, for a system_plan; in PostGIS, a point of
/// the data is also transformed from the new srid into longitude and
/// latitude inside the transaction, so a row PostGIS cannot use (the
/// transform fails or gives no point) is never kept.
fault insert_system_row(session &s, pending_row &row, const system_plan &plan);
