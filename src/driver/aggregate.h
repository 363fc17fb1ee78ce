// The aggregate of the sets' boxes and the verdict on their coordinate
// systems: what a run or a group knows of its sets once they are read.
#pragma once

#include "failure.h"
#include "headers.h"
#include "options.h"
#include "report.h"
#include "run_record.h"

#include <string>

/// A measure below this is the format's "no data", not a value (files
/// without measures hold -1.797e308 there).
inline constexpr double no_data_measure = -1e38;

/// Folds a set's main file into rec's aggregate.
void aggregate_set(run_record &rec, const shape_header &main, const std::string &path);

/// Settles rec's measure range once its sets are all folded in.
void settle_measures(run_record &rec);

/// Returns the name a coordinate-system text gives its system.
std::string system_name(const std::string &text);

/// Says whether the sets of rec may be answered as one: when their texts
/// differ, or some have none and the user declines to go on, the verdict
/// is said (with -j in the final object) and false returned; true to go
/// on. Returns the write failure of a question that could not be shown.
result<bool> agree_on_system(const options &opt, const run_record &rec, const final_parts &parts);
