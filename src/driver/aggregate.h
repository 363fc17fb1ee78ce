// The aggregate of the sets' boxes and the verdict on their coordinate
// systems: what a run or a group knows of its sets once they are read.
#pragma once

#include "failure.h"
#include "headers.h"
#include "run_record.h"

#include <string>

/// A measure below this is the format's "no data", not a value (files
/// without measures hold -1.797e308 there).
inline constexpr double no_data_measure = -1e38;

/// Returns whether a main file holds shapes: one of a header alone has no
/// box to tell.
bool holds_shapes(const shape_header &main);

/// Folds a set's main file into rec's aggregate, unless it holds no shapes.
void aggregate_set(run_record &rec, const shape_header &main, const std::string &path);

/// Settles rec's measure range once its sets are all folded in.
void settle_measures(run_record &rec);

/// Returns the name a coordinate-system text gives its system.
std::string system_name(const std::string &text);
