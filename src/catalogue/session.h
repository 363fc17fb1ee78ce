// Shared by the catalogue operations: the end of the session and the SQL
// error report.
#pragma once

#include <string>

/// Ends the run through the SQL error report when the last statement failed.
void check_sql_status();

/// Returns the last statement's diagnostics as report text: one entry per
/// line, entries one empty line apart, no line end after the last.
std::string format_sql_error();

/// Prints the SQL error report on standard error and ends the run with 1.
[[noreturn]] void report_sql_error();

/// Prints the SQL error report with one more entry, under the last
/// statement's code, that says what to do; ends the run with 1.
[[noreturn]] void report_sql_error_with(const std::string &entry);

/// Prints an SQL error report of one entry that the program itself found,
/// and ends the run with 1.
[[noreturn]] void report_sql_failure(int code, const std::string &message);
