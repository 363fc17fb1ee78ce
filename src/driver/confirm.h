// The confirmation of an insert: the statement shown, the question, the row
// inserted, the report, and the commit once the report has reached its
// reader.
#pragma once

#include "catalogue.h"
#include "options.h"
#include "report.h"
#include "run_record.h"

#include <cstdint>
#include <functional>
#include <string>

/// Shows the statement, asks, runs insert on yes, reports, and commits once
/// the report is delivered; returns whether the row was inserted. Returns
/// the failure that ends the run: the insert's SQL error report, a COMMIT
/// that failed after the report (the row not kept, which is said first),
/// output that could not be written (the row undone), or a signal that
/// arrived meanwhile (the row undone unless it was kept).
result<bool> create_row(const options &opt, const run_record &rec, int32_t srid, const std::string &statement,
                        const std::function<result<pending_row>()> &insert, final_parts parts);
