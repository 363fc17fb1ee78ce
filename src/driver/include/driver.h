// The run's main sequence: walk the shapefile sets named after -f, report
// their headers and coordinate-system texts, aggregate their boxes, check
// that they agree, then stop or hand over to the catalogue.
#pragma once

#include "bounding_box.h"
#include "run_state.h"

#include <span>
#include <string>

/// The most bytes of a .prj file that count towards its text.
inline constexpr size_t projection_read_size = 2049;

/// Runs the whole program; every path ends the process.
[[noreturn]] void run_program(run_state &st, int argc, char **argv);

/// Returns the set's base name: the file name without a trailing ".shp".
std::string base_name(const std::string &file_name);

/// Returns the coordinate-system text of a .prj file from its first bytes:
/// those up to and including the last ']' among its first 2049, cut at the
/// first NUL. A file without ']' gives an empty text.
std::string read_projection_text(std::span<const unsigned char> bytes);

/// Folds one set's main-file box into the aggregate; the first set's box is
/// taken whole. A NaN on either side gives NaN, so the order of the boxes
/// never matters.
void fold_box(bounding_box &aggregate, const bounding_box &box, bool first);

/// Finds the first value of the box, in file order, that is NaN or
/// infinite; returns false when there is none.
bool first_unbounded(const bounding_box &box, const char *&field, double &value);
