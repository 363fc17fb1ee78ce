// Shared by the catalogue operations: the end of the session and the SQL
// error report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "failure.h"
#include "sqlrt.h"

/// Ends the run through the SQL error report when the last statement failed.
void check_sql_status();

/// Returns the last statement's diagnostics as report text: one entry per
/// line, entries one empty line apart, no line end after the last.
std::string format_sql_error();

/// Prints the SQL error report on standard error and ends the run with 1.
[[noreturn]] void report_sql_error();

/// Prints an SQL error report of one entry that the program itself found,
/// and ends the run with 1.
[[noreturn]] void report_sql_failure(int code, const std::string &message);

#include "options.h"

/// Runs an INSERT of a row under srid in a transaction and makes sure the
/// catalogue holds a row under that srid (id_column) after it; ends the run
/// through the SQL error report (nothing committed) otherwise. The
/// transaction stays open for commit_insert or rollback_insert.
void insert_checked(const options &opt, const std::string &statement, int32_t srid, const char *id_column);

/// The condition that a PostGIS or GeoPackage catalogue's row is of the
/// registry entry auth_name (in any letter case) : code (a number).
std::string entry_condition(catalogue_kind k, const std::string &auth_name, const std::string &code);

/// Returns why a coordinate-system text cannot be stored in a catalogue
/// column of size characters: it is longer, or not valid UTF-8.
fault text_refusal(const std::string &projection, size_t size);

/// Runs a SELECT through a cursor, fetching each row into v and calling
/// each; returns how many rows there were. A failure ends the run through
/// the SQL error report, after the rows already passed on.
int fetch_rows(const std::string &statement, std::vector<sqlrt::host_value> &v, const std::function<void()> &each);

/// The name statements give a kind's table, on a server or in a file.
std::string table_of(catalogue_kind k, bool on_server);
