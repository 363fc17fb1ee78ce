// What the run's parts share: folding sets into a record, the name of a
// system, the operation on sets of one system, and the new row's question.
#pragma once

#include "headers.h"
#include "options.h"
#include "report.h"
#include "run_record.h"

#include <cstdint>
#include <functional>
#include <string>

/// Folds a set's main file into rec's aggregate.
void aggregate_set(run_record &rec, const shape_header &main, const std::string &path);

/// Settles rec's measure range once its sets are all folded in.
void settle_measures(run_record &rec);

/// Returns the name a coordinate-system text gives its system.
std::string system_name(const std::string &text);

/// What an operation answered for its sets: its outcome (as JSON names
/// it) and the srid found, held or inserted.
struct answer {
    const char *outcome = "reported";
    bool has_srid = false;
    int64_t srid = 0;
};

/// Returns the end of a message that ends an operation: " ... exiting." for
/// the run's own, "." for one group's among others, where the run goes on.
const char *ending(const final_parts &parts);

/// The operation (check, create, or info's final JSON object) on sets of
/// one coordinate system, or of none: all the run's, or one group's.
answer operate(const options &opt, run_record &rec, final_parts parts);

/// Shows the statement, asks, runs insert on yes, reports, and commits once
/// the report is delivered; returns whether the row was inserted.
bool create_row(const options &opt, const run_record &rec, int32_t srid, const std::string &statement,
                const std::function<void()> &insert, final_parts parts);

/// Returns why create cannot add a row of the sets' system to a PostGIS or
/// GeoPackage catalogue that does not hold it yet; nothing when it can or
/// need not.
fault system_create_refusal(const options &opt, const run_record &rec);

/// Returns why create cannot make a reference or row for the sets of rec,
/// asking the catalogue only what it must; nothing when it can.
fault create_refusal(const options &opt, run_record &rec);

/// check and create in a PostGIS or GeoPackage catalogue.
answer run_system_check(const options &opt, const run_record &rec, final_parts parts);
answer run_system_create(const options &opt, const run_record &rec, final_parts parts);
