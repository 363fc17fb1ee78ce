// The catalogue client: the database session with its SQL error report, the
// search for spatial references that can hold the data, and the creation of
// a new one.
#pragma once

#include "run_state.h"

#include <cstdint>
#include <string>

/// Connects to the catalogue named by -D (and -s, -u, -p), then wipes the
/// password. Ends the run through the SQL error report when the connection
/// fails.
void open_session(run_state &st);

/// Prints every catalogue row that can hold the aggregate box, and the
/// count; closes the session and ends the run.
[[noreturn]] void search_spatial_references(const run_state &st);

/// The SQLite application id ("PELV") that marks an embedded catalogue as a
/// reference shipped with the program: create never writes into it.
inline constexpr int32_t reference_catalogue_id = 0x50454C56;

/// Shows the INSERT statement for a new spatial reference that holds the
/// aggregate box, executes it if the user agrees, closes the session and
/// ends the run. A reference catalogue is refused before anything is shown.
[[noreturn]] void create_spatial_reference(const run_state &st);

/// Returns text as an SQL character literal: in single quotes, with every
/// single quote inside doubled.
std::string sql_literal(const std::string &text);

/// Returns the name the statements give the catalogue table: on a server
/// with its schema, so that no other role's table of that name can stand in
/// for it.
std::string catalogue_table(const run_state &st);

/// Returns the search statement for box in table; with a registry entry
/// (auth_name and a numeric code) the rows must be of that entry, else with
/// a non-empty projection text they must carry exactly that text.
std::string build_search_statement(const bounding_box &box, const std::string &projection,
                                   const std::string &table, const std::string &auth_name = "",
                                   const std::string &auth_code = "");

/// A new spatial reference: false origin and scale factors per axis.
struct new_reference {
    double falsex, falsey, xyunits, falsez, zunits, falsem, munits;
};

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

/// Ends the run with a message when text, which a statement is to carry,
/// is not valid UTF-8: a server in a UTF-8 database refuses such a text and
/// an embedded catalogue would store bytes no other client can read, so both
/// refuse it alike, before the statement.
void refuse_invalid_utf8(const std::string &text);

/// Returns the INSERT statement for the reference under srid into table,
/// with the coordinate-system text (or "UNKNOWN" when it is empty).
std::string build_insert_statement(int32_t srid, const new_reference &r,
                                   const std::string &projection, const std::string &table);
