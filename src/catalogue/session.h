// Shared by the catalogue's operations: the cursor loop and the singleton
// select, each returning the SQL error report of a failure, and the checked
// insert of a new row.
#pragma once

#include "catalogue.h"
#include "sqlrt.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/// Runs a SELECT through a cursor, fetching each row into v and calling
/// each; returns how many rows there were, or the SQL error report (after
/// the rows already passed on).
result<int> fetch_rows(session &s, const std::string &statement, std::vector<sqlrt::host_value> &v,
                       const std::function<void()> &each);

/// Runs a statement that yields one integer of one row; none says there was
/// no row or a NULL.
result<int32_t> select_one(session &s, const std::string &statement, bool &none);

/// Runs an INSERT of a row under srid in the transaction row and makes sure
/// the catalogue holds a row under that srid (id_column) after it; returns
/// the SQL error report (nothing kept).
fault insert_checked(session &s, pending_row &row, const std::string &statement, int64_t srid, const char *id_column);

/// An SQL error report of one entry the program itself found.
failure found_failure(const std::string &message);

/// The condition that a PostGIS or GeoPackage catalogue's row is of the
/// registry entry auth_name (in any letter case) : code (a number).
std::string entry_condition(const kind_traits &t, const std::string &auth_name, const std::string &code);
